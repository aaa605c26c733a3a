#pragma once

#include <string>

#include "cli/front_desk/command_line.h"
#include "cli/port_run/port_run.h"
#include "image_files/flash_image.h"

// The update the command line asks for: the PORTs checked, the image read,
// then one port or several. The exit status.
int run_update(const CliOptions& options);

// Reads the image the command line names (--image, --format, --pad-byte,
// --allow-sparse; the carried image without --image). An end request while
// it waits for the image ends the program there and then.
bool load_command_image(const CliOptions& options, FlashImage& image, std::string& error);

// How each port's run goes, as the command line says.
RunSettings run_settings(const CliOptions& options);
