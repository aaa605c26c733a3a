#pragma once

#include <string>

#include "cli/run_watch.h"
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
};

std::string describe_run_end(RunEnd end, const UpdateJob& job, const RunContext& context);

// The run interrupted by a signal: where it stood, and what the device holds now.
std::string describe_interruption(const UpdateJob& job);
