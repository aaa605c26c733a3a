/*
 * Decides after each tick whether a run is over. The job's own ends come first (refused for good,
 * completed, a failed CRC), then a line that is gone. After those come the whole-run limit, then
 * either the link limit while the job is before Programming or the stall limit after it. Progress
 * is any change of state or offset, and each change restarts the stall clock. When several limits
 * have passed at once, TIMED_OUT wins.
 */
#include "cli/port_run/run_watch.h"

namespace {

double seconds_between(int64_t from_us, int64_t to_us) {
    return static_cast<double>(to_us - from_us) / 1e6;
}

}  // namespace

RunWatch::RunWatch(const RunLimits& limits, int64_t started_us)
    : limits_(limits), started_us_(started_us), last_progress_us_(started_us) {}

double RunWatch::seconds_since_start(int64_t now_us) const {
    return seconds_between(started_us_, now_us);
}

std::optional<RunOutcome> RunWatch::after_tick(const UpdateJob& job, bool line_gone, int64_t now_us) {
    if (job.refused_for_good) {
        return RunOutcome::REFUSED;
    }
    if (job.state == Completed) {
        return RunOutcome::COMPLETED;
    }
    if (job.state == Failed) {
        return RunOutcome::CRC_FAILED;
    }
    if (line_gone) {
        return RunOutcome::WENT_AWAY;
    }
    // Every acknowledged block and every new state is an answer of the device.
    if (job.state != seen_state_ || job.offset != seen_offset_) {
        seen_state_ = job.state;
        seen_offset_ = job.offset;
        last_progress_us_ = now_us;
    }
    // In seconds as doubles, so that no limit, however large, overflows.
    if (seconds_between(started_us_, now_us) >= limits_.total_s) {
        return RunOutcome::TIMED_OUT;
    }
    // The states are ordered, so Programming and every later state mean the device has answered.
    const bool linked = job.state >= Programming;
    if (!linked && seconds_between(started_us_, now_us) >= limits_.link_s) {
        return RunOutcome::NO_LINK;
    }
    if (linked && seconds_between(last_progress_us_, now_us) >= limits_.stall_s) {
        return RunOutcome::STALLED;
    }
    return std::nullopt;
}
