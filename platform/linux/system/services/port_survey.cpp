// The survey and the reasons for a failed open on Linux: a port name resolves
// as CreateFileA resolves it, and its device is looked at, never opened, as
// port_condition.h describes.

#include "platform/port_survey.h"

#include "platform/port_numbers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "platform/linux/system/ports/held_files.h"
#include "platform/linux/system/ports/port_condition.h"
#include "platform/linux/system/ports/port_names.h"
#include "platform/linux/system/ports/serial_links.h"
#include "platform/win32.h"

namespace {

// The cause where nothing in the way shows from outside the device: only the
// error tells what the open met.
OpenFailureCause cause_of_error(uint32_t last_error) {
    switch (last_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return OpenFailureCause::NOT_PRESENT;
    case ERROR_ACCESS_DENIED:
        return OpenFailureCause::IN_USE;  // and let go of since
    default:
        return OpenFailureCause::OTHER;
    }
}

// The path that a chain of symbolic links from `path` ends at where that path
// does not exist; empty when `path` is no link, or the chain ends somewhere.
std::string missing_link_target(std::string path) {
    constexpr int MOST_LINKS = 40;  // as the kernel follows at most
    for (int links = 0; links < MOST_LINKS; ++links) {
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) {
            return "";
        }
        target[length] = '\0';
        const size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                               : path.substr(0, slash + 1) + target;
        struct stat found;
        if (lstat(path.c_str(), &found) != 0) {
            return path;
        }
    }
    return "";
}

}  // namespace

std::vector<SurveyedPort> survey_ports() {
    const HeldFiles held = HeldFiles::now();
    const std::map<dev_t, std::string> links = serial_links_by_device(SERIAL_BY_ID_FOLDER);
    std::vector<SurveyedPort> ports;
    for (int number = 1; number <= HIGHEST_PORT_NUMBER; ++number) {
        const std::string name = port_name(static_cast<unsigned>(number));
        const PortDeviceCheck check = check_port_device(device_path_for(name.c_str()), held);
        SurveyedPort port;
        switch (check.condition) {
        case PortCondition::ABSENT:
        case PortCondition::NOT_A_TERMINAL:
            continue;
        case PortCondition::NO_PERMISSION:
            port.state = PortState::NO_PERMISSION;
            break;
        case PortCondition::IN_USE:
            port.state = PortState::IN_USE;
            break;
        case PortCondition::FREE:
            port.state = PortState::OK;
            break;
        }
        port.number = number;
        port.name = "com" + std::to_string(number);
        port.device_path = resolved_device_path(name.c_str());
        port.permission = check.permission;
        const auto link = links.find(check.device_number);
        if (link != links.end()) {
            port.by_id = link->second;
        }
        port.driver = check.facts.driver;
        port.usb = check.facts.usb;
        ports.push_back(port);
    }
    return ports;
}

OpenFailure explain_open_failure(const std::string& name, uint32_t last_error) {
    const PortDeviceCheck check = check_port_device(device_path_for(name.c_str()), HeldFiles::now());
    OpenFailure failure;
    failure.device_path = resolved_device_path(name.c_str());
    failure.permission = check.permission;
    switch (check.condition) {
    case PortCondition::ABSENT:
        failure.cause = OpenFailureCause::NOT_PRESENT;
        failure.missing_link_target = missing_link_target(device_path_for(name.c_str()));
        break;
    case PortCondition::NOT_A_TERMINAL:
        failure.cause = OpenFailureCause::NOT_A_SERIAL_PORT;
        break;
    case PortCondition::NO_PERMISSION:
        failure.cause = OpenFailureCause::NO_PERMISSION;
        break;
    case PortCondition::IN_USE:
        failure.cause = OpenFailureCause::IN_USE;
        break;
    case PortCondition::FREE:
        failure.cause = cause_of_error(last_error);
        break;
    }
    return failure;
}

std::optional<PortFolderFault> port_folder_fault() {
    const char* folder = std::getenv(PORT_FOLDER_VARIABLE);
    if (folder == nullptr || folder[0] == '\0') {
        return std::nullopt;
    }
    DIR* entries = opendir(folder);
    if (entries == nullptr) {
        return PortFolderFault{folder, errno};
    }
    closedir(entries);
    return std::nullopt;
}
