/*
 * Words why a serial port did not open. explain_open_failure sorts the error code into a cause,
 * and each cause gets its own sentence naming the port as the user wrote it. Only the OTHER cause
 * falls back to the system's message text with its number. The port folder's fault is worded here
 * as well, both for a missing comN and for the port listing.
 */
#include "cli/ports/open_failure_text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cli/ports/port_argument.h"

namespace {

// The system's own text for the code, without its line end.
std::string system_text(DWORD code) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    // FormatMessageA's text ends in a line break, so trailing CR, LF and spaces are cut to let it
    // sit inside one sentence.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    // A code the system has no text for (length 0) is shown as "error N" alone.
    return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

}  // namespace

std::string describe_open_failure(const std::string& argument, const std::string& path, DWORD code) {
    const OpenFailure failure = explain_open_failure(path, static_cast<uint32_t>(code));
    switch (failure.cause) {
    case OpenFailureCause::NOT_PRESENT:
        // Only a comN argument is blamed on the port folder; a path argument goes on to the link
        // and device checks.
        if (const std::optional<PortFolderFault> fault = port_folder_fault(); fault && com_number(argument)) {
            return argument + " is not present: " + describe_port_folder_fault(*fault);
        }
        if (!failure.missing_link_target.empty()) {
            return argument + " is not present: " + failure.device_path + " is a link to " +
                   failure.missing_link_target + ", which does not exist";
        }
        // No device path, or one equal to the argument, adds nothing worth repeating in brackets.
        if (failure.device_path.empty() || failure.device_path == argument) {
            return argument + " is not present";
        }
        return argument + " is not present (no " + failure.device_path + ")";
    case OpenFailureCause::NOT_A_SERIAL_PORT:
        return argument + " is not a serial port";
    case OpenFailureCause::NO_PERMISSION:
        // The usermod advice is given only when the group may open the device; otherwise joining
        // it would not help.
        if (failure.permission.group_may_open) {
            return "no permission to open " + failure.device_path + "; join the group " + failure.permission.group +
                   ": sudo usermod -aG " + failure.permission.group + " $USER, then log in again";
        }
        return "no permission to open " + failure.device_path + ", not even for its group " +
               failure.permission.group;
    case OpenFailureCause::IN_USE:
        return argument + " is in use by another program";
    case OpenFailureCause::OTHER:
        break;
    }
    return "cannot open " + argument + ": " + system_text(code);
}

std::string describe_port_folder_fault(const PortFolderFault& fault) {
    const std::string folder = "the port folder " + fault.folder + " (DFUT_COMPORTS)";
    switch (fault.error_number) {
    case ENOENT:
        return folder + " does not exist";
    case ENOTDIR:
        return folder + " is not a folder";
    default:
        return folder + " cannot be read: " + std::strerror(fault.error_number);
    }
}
