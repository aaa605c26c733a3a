/*
 * Prints a note, once per device number, that the user cannot open a port. The note names the
 * group that would grant access and the usermod command to join it, or says that even that group
 * may not open the port. The devices already noted are kept in a function-local static, so the
 * same device reached through another name stays silent.
 */
#include "platform/linux/system/ports/permission_hint.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "platform/linux/system/ports/device_permission.h"
#include "platform/linux/system/ports/port_names.h"
#include "platform/port_numbers.h"

void hint_at_missing_permission(const char* name) {
    static std::set<dev_t> hinted;
    const std::string path = device_path_for(name);
    struct stat device;
    // The insert both tests and records: a second call for the same st_rdev returns here.
    if (path.empty() || stat(path.c_str(), &device) != 0 || !hinted.insert(device.st_rdev).second) {
        return;
    }
    const PortPermission permission = device_permission(device);
    const std::string device_path = resolved_device_path(name);
    // The port as the person named it: "comN", without the device namespace.
    const char* port = in_device_namespace(name) ? name + DEVICE_NAMESPACE.size() : name;
    // The usermod advice is given only when the group may read and write. Logging in again is
    // needed because group membership is set at login.
    if (permission.group_may_open) {
        std::fprintf(stderr,
                     "%s: no permission to open %s (%s); join the group %s: sudo usermod -aG %s $USER, "
                     "then log in again\n",
                     program_invocation_short_name, device_path.c_str(), port, permission.group.c_str(),
                     permission.group.c_str());
    } else {
        std::fprintf(stderr, "%s: no permission to open %s (%s), not even for its group %s\n",
                     program_invocation_short_name, device_path.c_str(), port, permission.group.c_str());
    }
}
