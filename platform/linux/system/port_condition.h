// What stands between this process and the device file of a serial port,
// found without disturbing a program that holds the port.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/linux/system/held_files.h"
#include "platform/port_survey.h"

enum class PortCondition { ABSENT, NOT_A_TERMINAL, NO_PERMISSION, IN_USE, OPENS };

struct PortDeviceCheck {
    PortCondition condition = PortCondition::ABSENT;
    PortPermission permission;  // for NO_PERMISSION
    dev_t device_number = 0;    // of a character device
};

// Looks at the device file at `path` (links followed). A device that this
// user may not read and write is NO_PERMISSION whether or not it is held; one
// that `held` lists is IN_USE without being opened. Any other is opened for a
// moment, without waiting, to see that it is a terminal and free: a tty that
// answers with an I/O error there is a serial port with no hardware behind it,
// and ABSENT.
PortDeviceCheck check_port_device(const std::string& path, const HeldFiles& held);
