// What kind of terminal a character device is, told by its device number
// without opening it: the kernel's numbering of terminals, kept in one place
// for the survey, the port's identity and the person's terminal, which
// terminal_kind.cpp answers too (platform/person_terminal.h).
#pragma once

#include <sys/types.h>

// A device of a terminal driver, by its major number as /proc/devices names
// the driver: serial ports, consoles, the pseudo-terminals' slaves.
bool is_terminal_device(dev_t device_number);

// /dev/ptmx, or /dev/pts/ptmx beside the pseudo-terminals: each open of it
// makes a new pseudo-terminal.
bool is_terminal_multiplexer(dev_t device_number);
