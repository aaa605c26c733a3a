#pragma once

#include <cstdint>

#include "job/update_job.h"

// How an update run ends, as dfut-cli sees it after each tick.
enum class RunEnd {
    RUNNING,
    COMPLETED,   // the device answered the reset
    CRC_FAILED,  // the device reported another CRC
    NO_LINK,     // no answer to the link probes within the link limit
    STALLED,     // linked, then no answer within the stall limit
    TIMED_OUT,   // the whole run's limit passed
    WENT_AWAY,   // the line hung up or failed
    REFUSED,     // the device refused the same request time after time
};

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

    // The run's end after a tick that left the job as it is at `now_us`;
    // `line_gone` when the port no longer answers at all.
    RunEnd after_tick(const UpdateJob& job, bool line_gone, int64_t now_us);

    double seconds_since_start(int64_t now_us) const;

private:
    RunLimits limits_;
    int64_t started_us_;
    int64_t last_progress_us_;
    JobState seen_state_ = Start;
    int32_t seen_offset_ = 0;
};
