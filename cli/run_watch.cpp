/*
 * Judges, after every tick, whether an update run has ended and how. The job's own end is checked
 * first, then a lost line, then the time limits. Progress means any change of the job's state or
 * offset.
 */
#include "cli/run_watch.h"

namespace {

double seconds_between(RunWatch::Clock::time_point from, RunWatch::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

RunWatch::RunWatch(const RunLimits& limits, Clock::time_point started)
    : limits_(limits), started_(started), last_progress_(started) {}

double RunWatch::seconds_since_start(Clock::time_point now) const {
    return seconds_between(started_, now);
}

RunEnd RunWatch::after_tick(const UpdateJob& job, bool line_gone, Clock::time_point now) {
    if (job.state == Completed) {
        return RunEnd::COMPLETED;
    }
    if (job.state == Failed) {
        return RunEnd::CRC_FAILED;
    }
    if (line_gone) {
        return RunEnd::WENT_AWAY;
    }
    // Every acknowledged block and every new state is an answer of the device.
    if (job.state != seen_state_ || job.offset != seen_offset_) {
        seen_state_ = job.state;
        seen_offset_ = job.offset;
        last_progress_ = now;
    }
    // In seconds as doubles, so that no limit, however large, overflows.
    if (seconds_between(started_, now) >= limits_.total_s) {
        return RunEnd::TIMED_OUT;
    }
    // Before the job reaches Programming only the link limit applies. From then on the stall limit
    // applies, counted from the last change seen.
    const bool linked = job.state >= Programming;
    if (!linked && seconds_between(started_, now) >= limits_.link_s) {
        return RunEnd::NO_LINK;
    }
    if (linked && seconds_between(last_progress_, now) >= limits_.stall_s) {
        return RunEnd::STALLED;
    }
    return RunEnd::RUNNING;
}
