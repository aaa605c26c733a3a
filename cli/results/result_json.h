#pragma once

#include <string>

#include "cli/port_run/run_result.h"
#include "image_files/flash_image.h"

// A run's result as --json gives it: one JSON object a line, for programs.
// The fields are a promise (docs/dfut-cli.md and the manual page list them);
// add, never rename.

// {"port", "device", "result", "exit_status", "image": {"name", "format",
// "bytes", "data_bytes", "bytes_sent", "crc"}, "device_crc", "blocks",
// "blocks_total", "resent", "tries", "seconds", "message"}; CRCs as numbers,
// device_crc null when the device reported none. The image's "bytes" keeps
// its first meaning, from the flash base to the end of the data.
std::string json_line(const RunResult& result, const FlashImage& image);
