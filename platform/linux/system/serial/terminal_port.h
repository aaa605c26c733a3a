// The port object of a terminal device: a serial port on the system's tty
// driver (or a pseudo-terminal standing in for one).
#pragma once

#include "platform/linux/system/serial/port_object.h"

// Opens the terminal that `name` stands for; `exclusive` (share mode 0) keeps
// every other opener out. nullptr, with the last error set, when it does not
// open: ERROR_FILE_NOT_FOUND for anything that is not a terminal.
PortObject* open_terminal_port(const char* name, DWORD desired_access, bool exclusive);
