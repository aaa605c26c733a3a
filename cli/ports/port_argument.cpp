/*
 * Checks a command's PORT arguments before any run and maps comN names to device paths. Each
 * argument is reduced to an identity: a network line to its lowercased host and port, anything
 * else to the identity find_port_device gives its path. Spellings are grouped by identity. After
 * all arguments are seen, the first identity in argument order with more than one spelling is
 * refused, with a sentence naming all of them.
 */
#include "cli/ports/port_argument.h"

#include <cctype>
#include <map>

#include "network/network_address.h"
#include "platform/port_identity.h"
#include "platform/port_numbers.h"

namespace {

// "com4, COM4 and /dev/pts/5"
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // Separators go by position. With three names there is none before the first, ", " before
        // the second and " and " before the last; two names give "a and b".
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// The reason why the names in `spellings` (two or more) may not go together.
std::string named_twice(const std::vector<std::string>& spellings, const std::string& device) {
    std::vector<std::string> distinct;
    for (const std::string& spelling : spellings) {
        bool seen = false;
        for (const std::string& other : distinct) seen = seen || other == spelling;
        if (!seen) distinct.push_back(spelling);
    }
    // A single distinct spelling means the same text was written twice, not two names for one
    // device.
    if (distinct.size() == 1) {
        return "PORT " + distinct.front() + " is given twice";
    }
    return listed(distinct) + " are one device" + (device.empty() ? "" : " (" + device + ")") +
           ", which would be written twice; name it once";
}

}  // namespace

std::string port_path_for(const std::string& argument) {
    // Only a bare comN gets the device namespace prefix; "\\.\com4" already has it, and a path has
    // no com number.
    const bool short_name = com_number(argument) && !in_device_namespace(argument);
    return short_name ? std::string(DEVICE_NAMESPACE) + argument : argument;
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
        if (names_other_scheme(argument)) {
            error = argument.substr(0, argument.find("://") + 3) +
                    "... is no port: the network lines dfut-cli knows are rfc2217://HOST:PORT (RFC 2217, as "
                    "ser2net's telnet(rfc2217) serves it) and tcp://HOST:PORT (raw TCP)";
            return false;
        }
        if (names_network_line(argument)) {
            const std::optional<NetworkAddress> address = parse_network_address(argument, error);
            if (!address) return false;
            // One server's port named twice, in any scheme or case, would be
            // one device written twice.
            std::string identity = "network " + host_and_port(*address);
            for (char& c : identity) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // An identity's first spelling records its place, so duplicates are reported in the
            // order the arguments came.
            if (spellings[identity].empty()) identities.push_back(identity);
            spellings[identity].push_back(argument);
            continue;
        }
        const std::optional<unsigned long> number = com_number(argument);
        if (number && !is_port_number(*number)) {
            error = argument + " is no port: com numbers run from 1 to " + std::to_string(HIGHEST_PORT_NUMBER);
            return false;
        }
        const PortDevice device = find_port_device(port_path_for(argument));
        if (spellings[device.identity].empty()) identities.push_back(device.identity);
        spellings[device.identity].push_back(argument);
        // Network identities get no entry here, so devices[identity] below yields an empty path
        // and the message leaves out the bracketed device.
        devices[device.identity] = device.path;
    }
    for (const std::string& identity : identities) {
        if (spellings[identity].size() > 1) {
            error = named_twice(spellings[identity], devices[identity]);
            return false;
        }
    }
    return true;
}
