#pragma once

#include "cli/command_line.h"
#include "image_files/flash_image.h"

// The update of the one port named: its lines and its progress line straight
// to standard error, the trace to standard output (when `tracing`) or to its
// file in --trace-dir, its result as JSON when asked. The exit status.
int run_one_port(const CliOptions& options, const FlashImage& image, bool tracing);
