#include "platform/linux/system/ports/terminal_kind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/linux/system/ports/port_names.h"
#include "platform/person_terminal.h"

namespace {

constexpr unsigned VIRTUAL_CONSOLE_MAJOR = 4;  // tty0-tty63; the serial ports follow from minor 64
constexpr unsigned VIRTUAL_CONSOLE_MINORS = 64;
constexpr unsigned TTY_AUXILIARY_MAJOR = 5;  // /dev/tty (minor 0), /dev/console (1), /dev/ptmx (2)
constexpr unsigned CONTROLLING_TERMINAL_MINOR = 0;
constexpr unsigned SYSTEM_CONSOLE_MINOR = 1;
constexpr unsigned MULTIPLEXER_MINOR = 2;
constexpr int TTY_FIELD_AFTER_NAME = 5;  // state, parent, group, session, terminal

// The terminal drivers are those of the serial ports and consoles ("ttyS",
// "ttyUSB", "ttyACM", "tty") and of the pseudo-terminals' slaves ("pts");
// /dev/tty, /dev/console and /dev/ptmx are listed by their paths, and are no
// ports.
bool is_terminal_driver(const std::string& name) {
    return name == "pts" || name.compare(0, 3, "tty") == 0;
}

// /dev/tty, /dev/console or a virtual console (/dev/ttyN): a terminal at which
// a person works, whoever's process it is.
bool is_system_console(dev_t device_number) {
    const unsigned device_major = major(device_number);
    const unsigned device_minor = minor(device_number);
    if (device_major == TTY_AUXILIARY_MAJOR &&
        (device_minor == CONTROLLING_TERMINAL_MINOR || device_minor == SYSTEM_CONSOLE_MINOR)) {
        return true;
    }
    return device_major == VIRTUAL_CONSOLE_MAJOR && device_minor < VIRTUAL_CONSOLE_MINORS;
}

// This process's controlling terminal, from /proc/self/stat without opening
// /dev/tty; 0 when it has none.
dev_t controlling_terminal() {
    std::ifstream file("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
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
    return encoded == 0 ? 0 : makedev((encoded >> 8) & 0xfff, (encoded & 0xff) | ((encoded >> 12) & 0xfff00));
}

}  // namespace

bool is_terminal_device(dev_t device_number) {
    std::ifstream devices("/proc/devices");
    std::string line;
    bool character_devices = false;
    while (std::getline(devices, line)) {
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

bool is_terminal_multiplexer(dev_t device_number) {
    return major(device_number) == TTY_AUXILIARY_MAJOR && minor(device_number) == MULTIPLEXER_MINOR;
}

bool is_person_terminal(const std::string& name) {
    struct stat device;
    const std::string path = device_path_for(name.c_str());
    if (path.empty() || stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return false;
    }
    if (is_system_console(device.st_rdev)) {
        return true;
    }
    const dev_t own_terminal = controlling_terminal();
    return own_terminal != 0 && device.st_rdev == own_terminal;
}
