/*
 * Classifies a port's device file through a fixed order of checks, stopping at the first that
 * applies. The order is: missing, not a terminal device, no hardware according to sysfs, no read
 * and write permission, held under a lock, and otherwise free. Nothing is opened, and the owning
 * group is looked up only for NO_PERMISSION.
 */
#include "platform/linux/system/ports/port_condition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/system/ports/device_permission.h"
#include "platform/linux/system/ports/terminal_kind.h"

namespace {

bool permission_error(int error_number) {
    return error_number == EACCES || error_number == EPERM;
}

PortDeviceCheck condition(PortCondition found, const struct stat& device, const TtySysfsFacts& facts = {}) {
    const PortPermission permission = found == PortCondition::NO_PERMISSION ? device_permission(device) : PortPermission{};
    // facts stays at its default for conditions found before sysfs was read.
    return PortDeviceCheck{found, permission, device.st_rdev, facts};
}

}  // namespace

PortDeviceCheck check_port_device(const std::string& path, const HeldFiles& held) {
    struct stat device;
    if (path.empty() || stat(path.c_str(), &device) != 0) {
        return PortDeviceCheck{};
    }
    if (!S_ISCHR(device.st_mode) || !is_terminal_device(device.st_rdev)) {
        return condition(PortCondition::NOT_A_TERMINAL, device);
    }
    const TtySysfsFacts facts = tty_sysfs_facts(SYSFS_FOLDER, device.st_rdev);
    if (!facts.has_hardware) {
        return condition(PortCondition::ABSENT, device);
    }
    // Permission is checked before the lock, so a port that is both locked and forbidden reads as
    // NO_PERMISSION.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && permission_error(errno)) {
        return condition(PortCondition::NO_PERMISSION, device, facts);
    }
    if (held.holds(device.st_dev, device.st_ino)) {
        return condition(PortCondition::IN_USE, device, facts);
    }
    return condition(PortCondition::FREE, device, facts);
}
