#include "platform/linux/system/port_condition.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/system/device_permission.h"

namespace {

bool permission_error(int error_number) {
    return error_number == EACCES || error_number == EPERM;
}

PortDeviceCheck condition(PortCondition found, const struct stat& device) {
    const PortPermission permission = found == PortCondition::NO_PERMISSION ? device_permission(device) : PortPermission{};
    return PortDeviceCheck{found, permission, device.st_rdev};
}

// Opens the device for a moment. The shared lock only asks whether someone
// holds the exclusive one (the tool's own open, and that of programs like it)
// where /proc/locks does not show it, as for a holder in another PID namespace.
PortCondition condition_when_opened(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) {
            return PortCondition::IN_USE;  // held with TIOCEXCL
        }
        return permission_error(errno) ? PortCondition::NO_PERMISSION : PortCondition::ABSENT;
    }
    PortCondition found = PortCondition::OPENS;
    if (!isatty(fd)) {
        found = errno == EIO ? PortCondition::ABSENT : PortCondition::NOT_A_TERMINAL;
    } else if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        found = PortCondition::IN_USE;
    }
    close(fd);
    return found;
}

}  // namespace

PortDeviceCheck check_port_device(const std::string& path, const HeldFiles& held) {
    struct stat device;
    if (path.empty() || stat(path.c_str(), &device) != 0) {
        return PortDeviceCheck{};
    }
    if (!S_ISCHR(device.st_mode)) {
        return condition(PortCondition::NOT_A_TERMINAL, device);
    }
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && permission_error(errno)) {
        return condition(PortCondition::NO_PERMISSION, device);
    }
    if (held.holds(device.st_dev, device.st_ino)) {
        return condition(PortCondition::IN_USE, device);
    }
    return condition(condition_when_opened(path), device);
}
