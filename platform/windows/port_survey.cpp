// The survey and the reasons for a failed open on Windows: a port is present
// when \\.\COMn opens or is held; the system's error says the rest.

#include "platform/port_survey.h"

#include "platform/port_numbers.h"
#include "platform/win32.h"

namespace {

bool held_elsewhere(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

}  // namespace

std::vector<SurveyedPort> survey_ports() {
    std::vector<SurveyedPort> ports;
    for (int number = 1; number <= HIGHEST_PORT_NUMBER; ++number) {
        const std::string path = "\\\\.\\COM" + std::to_string(number);
        // Share mode 0, as the tool opens it: a held port refuses at once,
        // untouched; a free one is only opened and closed.
        const HANDLE port =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        PortState state = PortState::OK;
        if (port != INVALID_HANDLE_VALUE) {
            // Only a character device is a port; Wine opens a COM name whose
            // link leads nowhere as a handle of unknown type.
            const bool is_port = GetFileType(port) == FILE_TYPE_CHAR;
            CloseHandle(port);
            if (!is_port) {
                continue;
            }
        } else if (held_elsewhere(GetLastError())) {
            state = PortState::IN_USE;
        } else {
            continue;
        }
        SurveyedPort surveyed;
        surveyed.number = number;
        surveyed.name = "com" + std::to_string(number);
        surveyed.device_path = path;
        surveyed.state = state;
        ports.push_back(surveyed);
    }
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
