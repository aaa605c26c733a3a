#include "platform/linux/system/ports/port_names.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char PORT_PREFIX[] = "\\\\.\\com";
constexpr size_t PORT_PREFIX_LENGTH = sizeof(PORT_PREFIX) - 1;
constexpr size_t MAX_PORT_DIGITS = 9;  // keeps the number within 32 bits

// Device families of the fixed table, 32 numbers each, in port number order.
constexpr const char* FIXED_TABLE_FAMILIES[] = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};
constexpr unsigned PORTS_PER_FAMILY = 32;

bool has_port_prefix(const char* name) {
    for (size_t i = 0; i < PORT_PREFIX_LENGTH; ++i) {
        if (name[i] == '\0' ||
            std::tolower(static_cast<unsigned char>(name[i])) != PORT_PREFIX[i]) {
            return false;
        }
    }
    return true;
}

// N of "\\.\comN", or 0 when the name is not a port name.
unsigned port_number(const char* name) {
    if (!has_port_prefix(name)) {
        return 0;
    }
    const char* digits = name + PORT_PREFIX_LENGTH;
    const size_t digit_count = std::strlen(digits);
    if (digit_count == 0 || digit_count > MAX_PORT_DIGITS) {
        return 0;
    }
    unsigned number = 0;
    for (size_t i = 0; i < digit_count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(digits[i]))) {
            return 0;
        }
        number = number * 10 + static_cast<unsigned>(digits[i] - '0');
    }
    return number;
}

std::string fixed_table_path(unsigned number) {
    const unsigned index = number - 1;
    const unsigned family = index / PORTS_PER_FAMILY;
    if (family >= sizeof(FIXED_TABLE_FAMILIES) / sizeof(FIXED_TABLE_FAMILIES[0])) {
        return {};
    }
    return FIXED_TABLE_FAMILIES[family] + std::to_string(index % PORTS_PER_FAMILY);
}

}  // namespace

std::string device_path_for(const char* name) {
    // A name that only looks like a port ("\\.\com0", "\\.\comX") is a path like any other.
    const unsigned number = port_number(name);
    if (number == 0) {
        return name;
    }
    const char* port_folder = std::getenv(PORT_FOLDER_VARIABLE);
    if (port_folder != nullptr && port_folder[0] != '\0') {
        return std::string(port_folder) + "/com" + std::to_string(number);
    }
    return fixed_table_path(number);
}

std::string port_name(unsigned number) {
    return PORT_PREFIX + std::to_string(number);
}

std::string resolved_device_path(const char* name) {
    const std::string path = device_path_for(name);
    char resolved[PATH_MAX];
    return !path.empty() && realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

bool is_port_name(const char* name) {
    return port_number(name) != 0;
}
