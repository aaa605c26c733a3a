#pragma once

#include <string>

#include "cli/port_run/port_run.h"
#include "cli/port_run/run_result.h"
#include "image_files/flash_image.h"

// run_port, and once more for each of `settings.retries` while the board's update
// failed in a way that another try may mend: the device refused, fell silent
// or reported another CRC. A port that cannot be opened, a line that went away,
// an interruption end the tries at once. `result.tries` counts the runs that
// went to the board, `seconds` and `resent` add up over them; the result is
// the last try's. Each try has the limits of a run of its own.
// `retry_link_s` is the link limit of a try after the first: the board was
// answering a moment ago.
RunResult run_port_tries(const RunSettings& settings, const std::string& port, const FlashImage& image,
                         RunOutput& output, double retry_link_s);
