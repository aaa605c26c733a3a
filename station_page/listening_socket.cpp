/*
 * Turns a host and port into a listening socket. It tries each resolved address in turn until one
 * binds and listens, then frees the list and reads back the bound port. On failure it puts the
 * reason into words for the user.
 */
#include "station_page/listening_socket.h"

namespace {

// Connections the kernel holds until the server takes them; beyond that it
// refuses them itself, costing the station nothing.
constexpr int kBacklog = 128;

// error stays 0 only when no candidate was tried at all.
std::string listen_failure(const ServeAddress& address, int error) {
    if (error == 0) return "cannot listen there";
    switch (listen_failure_of(error)) {
    case ListenFailure::ADDRESS_TAKEN:
        return "another program listens there already (--serve 0 takes a free port)";
    case ListenFailure::NO_RIGHTS:
        return "ports below 1024 need more rights than this user has; take a higher one";
    case ListenFailure::NOT_THIS_MACHINE:
        return address.host + " is no address of this machine";
    case ListenFailure::OTHER:
        break;
    }
    return socket_error_text(error);
}

}  // namespace

ServerSocket listen_at(const ServeAddress& address, int& port, std::string& error) {
    std::string reason;
    addrinfo* found = listening_addresses(address.host, std::to_string(address.port), reason);
    if (found == nullptr) {
        error = "no address is known for the host " + address.host + " (" + reason + ")";
        return NO_SERVER_SOCKET;
    }
    int failure = 0;
    ServerSocket listening = NO_SERVER_SOCKET;
    // The loop stops at the first success; on failure, `failure` holds the errno of the last
    // candidate tried.
    for (const addrinfo* candidate = found; candidate != nullptr && listening == NO_SERVER_SOCKET;
         candidate = next_listening_address(*candidate)) {
        listening = listen_on(*candidate, kBacklog, failure);
    }
    free_listening_addresses(found);
    if (listening == NO_SERVER_SOCKET) {
        error = listen_failure(address, failure);
        return NO_SERVER_SOCKET;
    }
    // For port 0 this is the port the kernel picked.
    port = bound_port(listening);
    return listening;
}
