#pragma once

#include <string>

#include "cli/port_run/run_result.h"
#include "cli/port_run/run_watch.h"
#include "image_files/flash_image.h"
#include "job/run_plan.h"
#include "job/update_job.h"

// What a run on one port tells as it goes: its lines for the person (the
// image line) and, after every tick, the job for a progress line.
class RunOutput {
public:
    virtual ~RunOutput() = default;
    virtual void line(const std::string& text) = 0;
    // What the line's far end said of the line (a server that confirmed
    // other settings): a line like any other, unless the output says such
    // things once for all its runs.
    virtual void notice(const std::string& text) { line(text); }
    virtual void progress(const UpdateJob& job) = 0;
    // The run is over: a progress line drawn ends here.
    virtual void finish_progress() = 0;
};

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
