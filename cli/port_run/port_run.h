#pragma once

// One port's run, once: the port opened, the update run tick by tick under
// its limits, the port closed, and how it went as a RunResult.

#include <string>

#include "cli/port_run/run_output.h"
#include "cli/port_run/run_result.h"
#include "cli/port_run/run_watch.h"
#include "image_files/flash_image.h"
#include "job/run_plan.h"

// Why `port` (leading to `path`) must not be written to at all: a person's
// terminal, or the device that makes a new pseudo-terminal at each open.
// Empty when it may be opened as a serial line.
std::string why_not_a_line(const std::string& port, const std::string& path);

// What a run on one port is told to do: the update, its limits, and how
// often a failed update is tried again (run_port_tries).
struct RunSettings {
    RunPlan plan{};  // program, check, reset
    RunLimits limits{};
    int retries = 0;
};

// Runs the update, check or both of `settings.plan` on `port`, within
// `settings.limits`, with the image (shared, only read), on the calling
// thread, until it ends. Says its image line once the port is its own; the result
// line is the returned `message`. Traces on the calling thread's trace.
RunResult run_port(const RunSettings& settings, const std::string& port, const FlashImage& image,
                   RunOutput& output);
