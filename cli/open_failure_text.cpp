/*
 * Turns a failed port open into one line for a person. explain_open_failure sorts the path and
 * system error code into a cause, and each known cause gets its own wording. Any other cause falls
 * back to the system's message text, with the code attached.
 */
#include "cli/open_failure_text.h"

#include <cstdint>

#include "platform/port_survey.h"

namespace {

// The system's own text for the code, without its line end.
std::string system_text(DWORD code) {
    char text[256] = {};
    // FormatMessageA fills at most 256 characters and returns the count it stored, which is 0 when
    // it has no text, leaving message empty.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    // The system's text may end in a line end or spaces; they are trimmed so the text sits inside
    // one line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    // With no text found, only the code is shown, e.g. "error 1234".
    return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

}  // namespace

std::string describe_open_failure(const std::string& argument, const std::string& path, DWORD code) {
    const OpenFailure failure = explain_open_failure(path, static_cast<uint32_t>(code));
    switch (failure.cause) {
    case OpenFailureCause::NOT_PRESENT:
        // The device path is left out when it is unknown or is exactly what was typed, so it is
        // not said twice.
        if (failure.device_path.empty() || failure.device_path == argument) {
            return argument + " is not present";
        }
        return argument + " is not present (no " + failure.device_path + ")";
    case OpenFailureCause::NOT_A_SERIAL_PORT:
        return argument + " is not a serial port";
    case OpenFailureCause::NO_PERMISSION:
        // The usermod hint is given only when the group may open the device; otherwise joining the
        // group would not help.
        if (failure.permission.group_may_open) {
            return "no permission to open " + failure.device_path + "; join the group " + failure.permission.group +
                   ": sudo usermod -aG " + failure.permission.group + " $USER, then log in again";
        }
        return "no permission to open " + failure.device_path + ", not even for its group " +
               failure.permission.group;
    case OpenFailureCause::IN_USE:
        return argument + " is in use by another program";
    // OTHER falls out of the switch to the system's text below.
    case OpenFailureCause::OTHER:
        break;
    }
    return "cannot open " + argument + ": " + system_text(code);
}
