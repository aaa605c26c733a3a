#pragma once

#include <string>

#include "cli/port_run/run_watch.h"
#include "image_files/flash_image.h"
#include "job/update_job.h"
#include "line_waiting/gathering_waiting.h"

// The one line on standard error with which every run ends, without the
// program's name: what happened, where the run stood, and what to check.

struct RunContext {
    std::string port;  // as the user named it
    const FlashImage* image;
    RunLimits limits;
    double seconds;  // since the run began
    const GatheringWaiting* replies;
    std::string server_words = {};  // a network line's last words before its server hung up
    std::string line_fault = {};    // why dfut-cli gave a network line's connection up itself
};

// The line for a run that ended so, the job as it was left. A run that never
// started is told by the reason it was refused, not here.
std::string describe_outcome(RunOutcome outcome, const UpdateJob& job, const RunContext& context);
