// The survey and the reasons for a failed open on Windows: the ports are the
// COMn names in the system's list of devices, read without opening any of
// them (an open raises DTR and RTS); the system's error says the rest.

#include "platform/port_survey.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/port_numbers.h"
#include "platform/win32.h"

namespace {

constexpr DWORD FIRST_NAME_LIST_SIZE = 16 * 1024;
constexpr DWORD LARGEST_NAME_LIST_SIZE = 16 * 1024 * 1024;
constexpr DWORD TARGET_SIZE = 1024;

// Every name of the system's device list, each ended by a zero.
std::vector<char> device_names() {
    for (DWORD size = FIRST_NAME_LIST_SIZE; size <= LARGEST_NAME_LIST_SIZE; size *= 2) {
        std::vector<char> names(size);
        const DWORD length = QueryDosDeviceA(nullptr, names.data(), size);
        if (length != 0) {
            names.resize(length);
            return names;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
    }
    return {};
}

// The system's device that a name stands for: "\Device\Serial0".
std::string target_of(const std::string& name) {
    char target[TARGET_SIZE] = {};
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0 ? target : "";
}

}  // namespace

std::vector<SurveyedPort> survey_ports() {
    const std::vector<char> names = device_names();
    std::vector<SurveyedPort> ports;
    for (size_t at = 0; at < names.size() && names[at] != '\0'; at += std::strlen(&names[at]) + 1) {
        const std::string name = &names[at];
        const std::optional<unsigned long> number = com_number(name);
        if (!number || !is_port_number(*number)) {
            continue;
        }
        SurveyedPort surveyed;
        surveyed.number = static_cast<int>(*number);
        surveyed.name = "com" + std::to_string(*number);
        surveyed.device_path = "\\\\.\\COM" + std::to_string(*number);
        surveyed.state = PortState::PRESENT;  // whether another program holds it shows only by opening it
        surveyed.driver = target_of(name);
        ports.push_back(surveyed);
    }
    std::sort(ports.begin(), ports.end(),
              [](const SurveyedPort& a, const SurveyedPort& b) { return a.number < b.number; });
    return ports;
}

// The device path stays empty: \\.\COMn is the device itself, there is no
// other path that a message could name.
OpenFailure explain_open_failure(const std::string& /*name*/, uint32_t last_error) {
    OpenFailure failure;
    switch (last_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        failure.cause = OpenFailureCause::NOT_PRESENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        failure.cause = OpenFailureCause::IN_USE;
        break;
    default:
        failure.cause = OpenFailureCause::OTHER;
        break;
    }
    return failure;
}

// COM names are the system's own: there is no folder of them.
std::optional<PortFolderFault> port_folder_fault() {
    return std::nullopt;
}
