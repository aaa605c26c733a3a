/*
 * Surveys the serial ports and prints one line for each in aligned columns. A first pass measures
 * the widest name, device path and state text. A second pass pads each field to that width plus
 * two spaces.
 */
#include "cli/port_listing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/port_survey.h"

namespace {

std::string state_text(const SurveyedPort& port) {
    switch (port.state) {
    case PortState::OK:
        return "ok";
    case PortState::IN_USE:
        return "in use";
    case PortState::NO_PERMISSION:
        // The group is named so the person can see which group would grant access.
        return "no permission (group " + port.permission.group + ")";
    }
    return "";
}

}  // namespace

void print_port_list(std::FILE* out, std::FILE* errors) {
    const std::vector<SurveyedPort> ports = survey_ports();
    // An empty survey writes its notice to errors and nothing to out.
    if (ports.empty()) {
        std::fputs("no serial ports found\n", errors);
        return;
    }
    size_t name_width = 0;
    size_t device_width = 0;
    size_t state_width = 0;
    for (const SurveyedPort& port : ports) {
        name_width = std::max(name_width, port.name.size());
        device_width = std::max(device_width, port.device_path.size());
        state_width = std::max(state_width, state_text(port).size());
    }
    for (const SurveyedPort& port : ports) {
        // With names "com3" and "com12" the width is 5, so "com3" is followed by 5 - 4 + 2 = 3
        // spaces.
        std::string line = port.name + std::string(name_width - port.name.size() + 2, ' ') + port.device_path;
        line += std::string(device_width - port.device_path.size() + 2, ' ') + state_text(port);
        // The by-id column is added only for ports that have one, so other lines end without
        // trailing padding.
        if (!port.by_id.empty()) {
            line += std::string(state_width - state_text(port).size() + 2, ' ') + port.by_id;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}
