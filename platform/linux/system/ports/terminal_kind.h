// What kind of terminal a character device is, told by its device number
// without opening it: the kernel's numbering of terminals, kept in one place
// for the survey, the port's identity and the person's terminal
// (platform/person_terminal.h, answered in terminal_kind.cpp too).
#pragma once

#include <sys/types.h>

// A device of a terminal driver, by its major number as /proc/devices names
// the driver: serial ports, consoles, the pseudo-terminals' slaves.
bool is_terminal_device(dev_t device_number);

// /dev/ptmx, or /dev/pts/ptmx beside the pseudo-terminals: each open of it
// makes a new pseudo-terminal.
bool is_terminal_multiplexer(dev_t device_number);

// /dev/tty, /dev/console or a virtual console (/dev/ttyN): a terminal at which
// a person works, whoever's process it is.
bool is_system_console(dev_t device_number);

// This process's controlling terminal, from /proc/self/stat without opening
// /dev/tty; 0 when it has none.
dev_t controlling_terminal();
