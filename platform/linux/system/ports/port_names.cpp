#include "platform/linux/system/ports/port_names.h"

#include <climits>
#include <cstdlib>

#include "platform/port_numbers.h"

namespace {

// Device families of the fixed table, 32 numbers each, in port number order:
// the 8250 UARTs, the USB adapters, then the UARTs of ARM boards by their
// drivers' names (PL011: Raspberry Pi and many others; i.MX 6/7; LPUART:
// i.MX 8 and Layerscape; STM32MP; NVIDIA Tegra). New families go at the end,
// so that no port's number changes.
constexpr const char* FIXED_TABLE_FAMILIES[] = {"/dev/ttyS",  "/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyAMA",
                                                "/dev/ttymxc", "/dev/ttyLP", "/dev/ttySTM", "/dev/ttyTHS"};
constexpr unsigned PORTS_PER_FAMILY = 32;

// N of "\\.\comN" for a port number N, or 0 when the name is not a port name.
unsigned port_number(const char* name) {
    const std::string_view text = name;
    const std::optional<unsigned long> number = com_number(text);
    const bool port = in_device_namespace(text) && number && is_port_number(*number);
    return port ? static_cast<unsigned>(*number) : 0;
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
    return com_device_name(number);
}

std::string resolved_device_path(const char* name) {
    const std::string path = device_path_for(name);
    char resolved[PATH_MAX];
    return !path.empty() && realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

bool is_port_name(const char* name) {
    return port_number(name) != 0;
}
