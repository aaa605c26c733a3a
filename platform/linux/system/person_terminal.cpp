/*
 * Decides whether a named port's device is a terminal a person works at rather than a serial line.
 * It accepts /dev/tty and /dev/console by their fixed numbers, any virtual console tty0 to tty63,
 * or this process's own controlling terminal. The controlling terminal is read from the process's
 * stat record, so nothing is opened.
 */
#include "platform/person_terminal.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/linux/system/port_names.h"

namespace {

constexpr unsigned VIRTUAL_CONSOLE_MAJOR = 4;  // tty0-tty63; the serial ports follow from minor 64
constexpr unsigned VIRTUAL_CONSOLE_MINORS = 64;
constexpr unsigned TTY_AUXILIARY_MAJOR = 5;  // /dev/tty (minor 0), /dev/console (1)
constexpr unsigned CONTROLLING_TERMINAL_MINOR = 0;
constexpr unsigned SYSTEM_CONSOLE_MINOR = 1;
constexpr int TTY_FIELD_AFTER_NAME = 5;  // state, parent, group, session, terminal

// This process's controlling terminal, from /proc/self/stat, without opening
// /dev/tty; 0 when it has none.
dev_t controlling_terminal() {
    std::ifstream file("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    // rfind, not find, because the command name in parentheses may itself contain ')'.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int i = 0; i < TTY_FIELD_AFTER_NAME; ++i) {
        fields >> field;
    }
    // The kernel's own encoding: major in bits 8-19, minor in 0-7 and 20-31.
    const unsigned long encoded = std::stoul(field.empty() ? "0" : field);
    // Example: an encoded value of 34816 (0x8800) gives major 136 and minor 0.
    return encoded == 0 ? 0 : makedev((encoded >> 8) & 0xfff, (encoded & 0xff) | ((encoded >> 12) & 0xfff00));
}

}  // namespace

bool is_person_terminal(const std::string& name) {
    struct stat device;
    const std::string path = device_path_for(name.c_str());
    // A name with no device path, or anything that is not a character device, is not a person's
    // terminal.
    if (path.empty() || stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return false;
    }
    const unsigned device_major = major(device.st_rdev);
    const unsigned device_minor = minor(device.st_rdev);
    if (device_major == TTY_AUXILIARY_MAJOR &&
        (device_minor == CONTROLLING_TERMINAL_MINOR || device_minor == SYSTEM_CONSOLE_MINOR)) {
        return true;
    }
    if (device_major == VIRTUAL_CONSOLE_MAJOR && device_minor < VIRTUAL_CONSOLE_MINORS) {
        return true;
    }
    // Read only when the fixed numbers did not already decide, since it means reading a /proc
    // file.
    const dev_t own_terminal = controlling_terminal();
    return own_terminal != 0 && device.st_rdev == own_terminal;
}
