/*
 * Sorts the device file at a path into one condition without opening it. It can be missing, not a
 * terminal, a serial port with no hardware behind it, not readable and writable for this user,
 * locked by some process, or free. The checks run in that order and the first that matches
 * decides. The owning group is looked up only for NO_PERMISSION.
 */
#include "platform/linux/system/port_condition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/linux/system/device_permission.h"

namespace {

bool permission_error(int error_number) {
    return error_number == EACCES || error_number == EPERM;
}

PortDeviceCheck condition(PortCondition found, const struct stat& device, const TtySysfsFacts& facts = {}) {
    const PortPermission permission = found == PortCondition::NO_PERMISSION ? device_permission(device) : PortPermission{};
    return PortDeviceCheck{found, permission, device.st_rdev, facts};
}

// The terminal drivers are those of the serial ports and consoles ("ttyS",
// "ttyUSB", "ttyACM", "tty") and of the pseudo-terminals' slaves ("pts");
// /dev/tty, /dev/console and /dev/ptmx are listed by their paths, and are no
// ports.
bool is_terminal_driver(const std::string& name) {
    // The three-character prefix matches every driver whose name starts with tty, such as ttyS or
    // ttyUSB.
    return name == "pts" || name.compare(0, 3, "tty") == 0;
}

bool has_terminal_major(dev_t device_number) {
    std::ifstream devices("/proc/devices");
    std::string line;
    bool character_devices = false;
    while (std::getline(devices, line)) {
        // /proc/devices lists the character devices first, then the block devices after a blank
        // line.
        if (line.empty()) {
            character_devices = false;  // the block devices follow
            continue;
        }
        if (line == "Character devices:") {
            character_devices = true;
            continue;
        }
        unsigned number = 0;
        char name[64] = {};
        if (character_devices && std::sscanf(line.c_str(), "%u %63s", &number, name) == 2 &&
            number == major(device_number) && is_terminal_driver(name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

PortDeviceCheck check_port_device(const std::string& path, const HeldFiles& held) {
    struct stat device;
    // A missing path and a failed stat both give the default check: ABSENT, with zeros.
    if (path.empty() || stat(path.c_str(), &device) != 0) {
        return PortDeviceCheck{};
    }
    if (!S_ISCHR(device.st_mode) || !has_terminal_major(device.st_rdev)) {
        return condition(PortCondition::NOT_A_TERMINAL, device);
    }
    const TtySysfsFacts facts = tty_sysfs_facts(SYSFS_FOLDER, device.st_rdev);
    if (!facts.has_hardware) {
        return condition(PortCondition::ABSENT, device);
    }
    // AT_EACCESS checks with the effective IDs, as open would. Any error other than a permission
    // one falls through to the lock check.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && permission_error(errno)) {
        return condition(PortCondition::NO_PERMISSION, device, facts);
    }
    // Uses the st_dev and st_ino of the device file itself, the pair that /proc/locks lists.
    if (held.holds(device.st_dev, device.st_ino)) {
        return condition(PortCondition::IN_USE, device, facts);
    }
    return condition(PortCondition::FREE, device, facts);
}
