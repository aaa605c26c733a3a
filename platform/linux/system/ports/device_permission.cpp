/*
 * Finds the group that owns a device file and whether its mode lets that group both read and write
 * it, so a user can be told which group would let them open a port.
 */
#include "platform/linux/system/ports/device_permission.h"

#include <grp.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr size_t FIRST_GROUP_BUFFER_SIZE = 4096;
constexpr size_t LARGEST_GROUP_BUFFER_SIZE = 1 << 20;

std::string group_name(gid_t group_id) {
    // A group with many members needs a larger buffer than most.
    for (size_t size = FIRST_GROUP_BUFFER_SIZE; size <= LARGEST_GROUP_BUFFER_SIZE; size *= 2) {
        std::vector<char> buffer(size);
        group entry;
        group* found = nullptr;
        const int error_number = getgrgid_r(group_id, &entry, buffer.data(), buffer.size(), &found);
        if (error_number == 0 && found != nullptr) {
            return found->gr_name;
        }
        if (error_number != ERANGE) {
            break;
        }
    }
    return std::to_string(group_id);
}

}  // namespace

PortPermission device_permission(const struct stat& device) {
    constexpr mode_t GROUP_READ_WRITE = S_IRGRP | S_IWGRP;
    // Both bits are needed: a group with read access only counts as unable to open the device.
    return PortPermission{group_name(device.st_gid), (device.st_mode & GROUP_READ_WRITE) == GROUP_READ_WRITE};
}
