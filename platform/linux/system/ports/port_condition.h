// What stands between this process and the device file of a serial port,
// found without opening it: opening a tty raises its DTR and RTS, which resets
// many boards, and sets the line up again.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/linux/system/ports/held_files.h"
#include "platform/linux/system/ports/tty_sysfs.h"
#include "platform/port_survey.h"

enum class PortCondition { ABSENT, NOT_A_TERMINAL, NO_PERMISSION, IN_USE, FREE };

struct PortDeviceCheck {
    PortCondition condition = PortCondition::ABSENT;
    PortPermission permission;  // for NO_PERMISSION
    dev_t device_number = 0;    // of a character device
    TtySysfsFacts facts;        // of a terminal
};

// Looks at the device file at `path` (links followed): a character device of
// a terminal driver, by its major number as /proc/devices names it, is a
// terminal, unless sysfs shows a serial port with no hardware behind it
// (ABSENT). A device that this user may not read and write, by its owner,
// group and mode, is NO_PERMISSION whether or not it is held; one that `held`
// lists is IN_USE.
PortDeviceCheck check_port_device(const std::string& path, const HeldFiles& held);
