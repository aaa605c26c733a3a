#pragma once

// Several ports from one command, each on a thread of its own, and one port
// as the case of many: their lines, their progress and their results.

#include <string>
#include <vector>

#include "cli/port_run/port_run.h"
#include "cli/port_run/run_result.h"
#include "cli/results/result_outlets.h"
#include "image_files/flash_image.h"

// The ports of one command and how each is run.
struct ManyPortsSettings {
    std::vector<std::string> ports;  // as given
    std::string trace_dir;           // each port's trace into a file of its own here; empty for none
    RunSettings run;
};

// Every port of the command line, one port being the case of many: each
// run with its own job and waiting (the image shared), its trace in a file of
// its own under --trace-dir. Each result line is said as its run ends (with
// the loss of its trace, if any), which is also when it is handed on to
// `outlets`, on this thread.
// One port runs on this thread: its lines go to standard error as they are,
// with its own progress line at a terminal, and without --trace-dir its trace
// goes where this thread's trace goes (`tracing`: to standard output). Several
// run on a thread each: their lines as "PORT: text", one progress line for
// all at a terminal, and no trace but the files. Returns the results in the
// ports' order.
std::vector<RunResult> run_many_ports(const ManyPortsSettings& settings, const FlashImage& image, bool tracing,
                                      ResultOutlets& outlets);
