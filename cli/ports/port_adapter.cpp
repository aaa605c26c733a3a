/*
 * Looks a device path up in the port survey to get its adapter's names, and picks the shortest one
 * to show.
 */
#include "cli/ports/port_adapter.h"

PortAdapter adapter_of(const std::string& device_path, const std::vector<SurveyedPort>& survey) {
    for (const SurveyedPort& port : survey) {
        if (port.device_path == device_path) {
            return PortAdapter{port.by_id, port.usb ? port.usb->serial_number : std::string()};
        }
    }
    return {};
}

std::string adapter_name(const PortAdapter& adapter) {
    if (!adapter.serial_number.empty()) return adapter.serial_number;
    const size_t slash = adapter.by_id.find_last_of('/');
    // With no slash the whole by-id name is used.
    return slash == std::string::npos ? adapter.by_id : adapter.by_id.substr(slash + 1);
}
