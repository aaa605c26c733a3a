/*
 * Gives a port name an identity string, so that different names for the same port compare equal. A
 * name with no device path is keyed by its lowercased text. A character device is keyed by its
 * major:minor numbers, and anything else by its path.
 */
#include "platform/port_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/linux/system/ports/port_names.h"
#include "platform/linux/system/ports/terminal_kind.h"

namespace {

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A path made absolute and free of links as far as it exists.
std::string canonical_as_far_as_it_goes(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    // If canonicalisation fails, the path is kept as given.
    return error ? path : canonical.string();
}

}  // namespace

PortDevice find_port_device(const std::string& name) {
    PortDevice device;
    // No device path for the name, so its text, in any letter case, is all that can identify it.
    if (device_path_for(name.c_str()).empty()) {
        device.identity = "name " + lowercase(name);
        return device;
    }
    device.path = resolved_device_path(name.c_str());
    struct stat found;
    if (stat(device.path.c_str(), &found) == 0 && S_ISCHR(found.st_mode)) {
        const unsigned device_major = major(found.st_rdev);
        const unsigned device_minor = minor(found.st_rdev);
        device.identity = "device " + std::to_string(device_major) + ":" + std::to_string(device_minor);
        device.makes_terminals = is_terminal_multiplexer(found.st_rdev);
    } else {
        // A missing file, or one that is not a character device, falls back to its canonicalised
        // path.
        device.identity = "path " + canonical_as_far_as_it_goes(device.path);
    }
    return device;
}
