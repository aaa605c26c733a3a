#pragma once

#include "cli/front_desk/command_line.h"

// The update the command line asks for: the PORTs checked, the image read,
// then one port or several. The exit status.
int run_update(const CliOptions& options);
