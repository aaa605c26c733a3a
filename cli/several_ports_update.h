#pragma once

#include "cli/command_line.h"
#include "image_files/flash_image.h"

// The update of several ports at once: each result as JSON when asked, then
// the summary line. The exit status is the worst of the ports'.
int run_several_ports(const CliOptions& options, const FlashImage& image);
