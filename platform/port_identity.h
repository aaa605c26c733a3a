// Which device a port's name leads to, learnt without opening it: the names
// of one device (com4, COM4, \\.\com4, a link to it, its device path) are one
// port, and a run names the device that it opened.
#pragma once

#include <string>

struct PortDevice {
    // Linux: the device file that the name leads to, every link followed
    // (/dev/pts/3), or the path that it leads to where that is missing; empty
    // when the port table has no device for the number. Windows: "\\.\COMN".
    std::string path;
    // Equal for two names of one device and only for them: on Linux the
    // device number of a character device, else the path; on Windows the name
    // in capitals.
    std::string identity;
    // /dev/ptmx (Linux): each open of it makes a new pseudo-terminal, which
    // leads to no device at all.
    bool makes_terminals = false;
};

// `name`: "\\.\comN" (any case) or a device path.
PortDevice find_port_device(const std::string& name);
