// What the kernel tells of a terminal device through sysfs, read without
// opening the device: whether a serial port has hardware behind it, which
// driver serves it and, for a USB adapter, what the adapter says of itself.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/port_survey.h"

constexpr char SYSFS_FOLDER[] = "/sys";

struct TtySysfsFacts {
    // False for a port of the serial core that has no UART behind it: the
    // 8250 driver makes ttyS0-3 (or more) whether or not the machine has them.
    bool has_hardware = true;
    std::string driver;  // empty where sysfs has no device for it (a pseudo-terminal)
    std::optional<UsbAdapter> usb;
};

// The facts of the character device `device_number` under the sysfs tree
// mounted at `sysfs` (its /dev/char/MAJOR:MINOR entry). A device that sysfs
// does not know, such as a pseudo-terminal, has hardware and nothing else.
TtySysfsFacts tty_sysfs_facts(const std::string& sysfs, dev_t device_number);
