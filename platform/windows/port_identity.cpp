#include "platform/port_identity.h"

#include <cctype>

namespace {

constexpr char PORT_PREFIX[] = "\\\\.\\COM";

}  // namespace

// Names of ports are the system's, and the system takes them in any case.
PortDevice find_port_device(const std::string& name) {
    std::string capitals = name;
    for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    PortDevice device;
    device.path = capitals.rfind(PORT_PREFIX, 0) == 0 ? capitals : name;
    device.identity = capitals;
    return device;
}
