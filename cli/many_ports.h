#pragma once

#include <functional>
#include <vector>

#include "cli/command_line.h"
#include "cli/run_result.h"
#include "image_files/flash_image.h"

// Every port of the command line at once, each run on a thread of its own
// with its own job and waiting (the image shared). Standard
// error gets each port's lines as "PORT: text", one progress line for all
// when `show_progress`, and each result line as its run ends, which is also
// when `on_end` is called (on this thread). Each trace goes to a file of its
// own under --trace-dir, or nowhere. Returns the results in the ports' order.
std::vector<RunResult> run_many_ports(const CliOptions& options, const FlashImage& image, bool show_progress,
                                      const std::function<void(const RunResult&)>& on_end);
