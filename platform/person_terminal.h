// Terminals at which a person works, which a port name can lead to by
// mistake: written to as a serial line, they would show the update's frames
// on the person's screen and be left raw at another rate.
#pragma once

#include <string>

// Whether `name` ("\\.\comN" or a device path) leads to this process's own
// controlling terminal (/dev/tty, or the device it stands for) or to a
// virtual console of the system (/dev/ttyN, /dev/console). A
// pseudo-terminal that another program made, such as a simulated device's,
// is none of these. Always false on Windows, whose consoles have no COM name.
bool is_person_terminal(const std::string& name);
