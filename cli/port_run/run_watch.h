#pragma once

// A run's limits (link, stall, whole run) and the watch that holds a run
// against them tick by tick.

#include <cstdint>
#include <optional>

#include "cli/port_run/run_outcome.h"
#include "job/update_job.h"

struct RunLimits {
    double link_s;   // infinity for none
    double stall_s;  // infinity for none
    double total_s;  // infinity for none
};

// Watches one run's progress against its limits.
class RunWatch {
public:
    // Times in microseconds of monotonic_microseconds().
    RunWatch(const RunLimits& limits, int64_t started_us);

    // How the run ended, after a tick that left the job as it is at `now_us`, or
    // none while it goes on; `line_gone` when the port no longer answers at all.
    std::optional<RunOutcome> after_tick(const UpdateJob& job, bool line_gone, int64_t now_us);

    double seconds_since_start(int64_t now_us) const;

private:
    RunLimits limits_;
    int64_t started_us_;
    int64_t last_progress_us_;
    JobState seen_state_ = Start;
    int32_t seen_offset_ = 0;
};
