/*
 * Turns a failed connect to a network PORT into one sentence. The argument is parsed again to get
 * its host and port, and the last error code picks the wording; an unknown code falls back to the
 * network layer's own detail.
 */
#include "cli/ports/network_failure_text.h"

#include "network/network_address.h"
#include "network/network_line.h"

std::string describe_network_open_failure(const std::string& argument, DWORD code) {
    std::string error;
    const std::optional<NetworkAddress> address = parse_network_address(argument, error);
    // An argument that does not parse returns the parser's own reason instead of a connect
    // message.
    if (!address) {
        return error;
    }
    const std::string server = host_and_port(*address);
    const std::string cannot = "cannot connect to " + server + ": ";
    switch (code) {
    case NETWORK_NAME_UNKNOWN:
        return cannot + "no host is known by the name " + address->host;
    case NETWORK_CONNECTION_REFUSED:
        return cannot + "the connection was refused; nothing listens on port " + address->port +
               " there, or the serial device server is not running";
    case NETWORK_UNREACHABLE:
        return cannot + "the network has no route to " + address->host;
    case NETWORK_CONNECT_TIMED_OUT:
        // Whole seconds by integer division, so a 2500 ms timeout would read "2 s".
        return cannot + "no answer within " + std::to_string(CONNECT_TIMEOUT_MS / 1000) +
               " s; check the address and that no firewall drops the connection";
    default:
        return cannot + network_failure_detail();
    }
}
