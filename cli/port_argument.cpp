/*
 * Checks and normalizes PORT arguments. com_number reads a comN name with or without the device
 * prefix, and port_path_for adds that prefix to a bare comN. check_port_arguments rejects empty
 * names and out-of-range com numbers. It also rejects any device named more than once, grouping
 * the arguments by the identity that find_port_device reports.
 */
#include "cli/port_argument.h"

#include <cctype>
#include <map>

#include "platform/port_identity.h"
#include "platform/port_numbers.h"

namespace {

constexpr char DEVICE_PREFIX[] = "\\\\.\\";
// Minus the terminating null.
constexpr size_t DEVICE_PREFIX_LENGTH = sizeof DEVICE_PREFIX - 1;
// Nine digits always fit an unsigned long, so stoul never throws; longer numbers become the
// largest value and fail the range check.
constexpr size_t MOST_COUNTED_DIGITS = 9;  // more are far out of range all the same

bool starts_with_com(const std::string& text, size_t at) {
    // At least one character must follow "com", so a bare "com" is no com name.
    return text.size() > at + 3 && std::tolower(static_cast<unsigned char>(text[at])) == 'c' &&
           std::tolower(static_cast<unsigned char>(text[at + 1])) == 'o' &&
           std::tolower(static_cast<unsigned char>(text[at + 2])) == 'm';
}

// "com4, COM4 and /dev/pts/5"
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // No separator before the first name, " and " before the last, commas between.
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// The reason why the names in `spellings` (two or more) may not go together.
std::string named_twice(const std::vector<std::string>& spellings, const std::string& device) {
    // Repeated spellings are dropped in first-seen order, so "com4 com4" reads as one name given
    // twice.
    std::vector<std::string> distinct;
    for (const std::string& spelling : spellings) {
        bool seen = false;
        for (const std::string& other : distinct) seen = seen || other == spelling;
        if (!seen) distinct.push_back(spelling);
    }
    if (distinct.size() == 1) {
        return "PORT " + distinct.front() + " is given twice";
    }
    return listed(distinct) + " are one device" + (device.empty() ? "" : " (" + device + ")") +
           ", which would be written twice; name it once";
}

}  // namespace

std::optional<unsigned long> com_number(const std::string& argument) {
    // The prefix is optional; "com" is looked for right after it.
    const size_t at = argument.compare(0, DEVICE_PREFIX_LENGTH, DEVICE_PREFIX) == 0 ? DEVICE_PREFIX_LENGTH : 0;
    // All that follows "com" must be digits: "com4a" and "com-1" are no com names and are treated
    // as paths.
    if (!starts_with_com(argument, at) || argument.find_first_not_of("0123456789", at + 3) != std::string::npos) {
        return std::nullopt;
    }
    const std::string digits = argument.substr(at + 3);
    // Leading zeros are skipped before counting digits: "com007" gives 7, and "com000" gives 0,
    // which check_port_arguments then rejects.
    const size_t significant = digits.find_first_not_of('0');
    if (significant == std::string::npos) {
        return 0;
    }
    return digits.size() - significant > MOST_COUNTED_DIGITS ? static_cast<unsigned long>(-1)
                                                             : std::stoul(digits.substr(significant));
}

std::string port_path_for(const std::string& argument) {
    // Prefixed names and other paths pass unchanged; "com4" becomes "\\.\com4".
    const bool short_name = com_number(argument) && argument.compare(0, DEVICE_PREFIX_LENGTH, DEVICE_PREFIX) != 0;
    return short_name ? DEVICE_PREFIX + argument : argument;
}

bool check_port_arguments(const std::vector<std::string>& arguments, std::string& error) {
    std::map<std::string, std::vector<std::string>> spellings;  // by device identity
    std::vector<std::string> identities;                         // in the order of the arguments
    std::map<std::string, std::string> devices;
    for (const std::string& argument : arguments) {
        if (argument.empty()) {
            error = "a PORT is empty; name a port such as com1, or a device path";
            return false;
        }
        const std::optional<unsigned long> number = com_number(argument);
        if (number && (*number < 1 || *number > static_cast<unsigned long>(HIGHEST_PORT_NUMBER))) {
            error = argument + " is no port: com numbers run from 1 to " + std::to_string(HIGHEST_PORT_NUMBER);
            return false;
        }
        // Arguments are grouped by the identity find_port_device reports, so different spellings
        // of one device land in the same group.
        const PortDevice device = find_port_device(port_path_for(argument));
        // identities keeps the order of first appearance, so the device named twice that comes
        // first among the arguments is the one reported.
        if (spellings[device.identity].empty()) identities.push_back(device.identity);
        spellings[device.identity].push_back(argument);
        devices[device.identity] = device.path;
    }
    // All arguments are checked for emptiness and range before any duplicate is reported.
    for (const std::string& identity : identities) {
        if (spellings[identity].size() > 1) {
            error = named_twice(spellings[identity], devices[identity]);
            return false;
        }
    }
    return true;
}
