#include "station_page/listening_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Connections the kernel holds until the server takes them; beyond that it
// refuses them itself, costing the station nothing.
constexpr int kBacklog = 128;

std::string listen_failure(const ServeAddress& address, int error_number) {
    switch (error_number) {
    case EADDRINUSE:
        return "another program listens there already (--serve 0 takes a free port)";
    case EACCES:
        return "ports below 1024 need more rights than this user has; take a higher one";
    case EADDRNOTAVAIL:
        return address.host + " is no address of this machine";
    case 0:
        return "cannot listen there";
    default:
        return std::strerror(error_number);
    }
}

int bound_port(int socket) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
    if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
}

}  // namespace

int listen_at(const ServeAddress& address, int& port, std::string& error) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.port);
    const int lookup = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) {
        error = "no address is known for the host " + address.host + " (" + gai_strerror(lookup) + ")";
        return -1;
    }
    int failure = 0;
    int listening = -1;
    for (addrinfo* candidate = found; candidate != nullptr && listening < 0; candidate = candidate->ai_next) {
        const int socket =
            ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, candidate->ai_protocol);
        if (socket < 0) {
            failure = errno;
            continue;
        }
        // Only an address left in TIME_WAIT is reused, so that a restarted
        // station gets its port back at once; never SO_REUSEPORT, which would
        // let a second station listen on the same port and take half the pages.
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(socket, candidate->ai_addr, candidate->ai_addrlen) == 0 && listen(socket, kBacklog) == 0) {
            listening = socket;
        } else {
            failure = errno;
            close(socket);
        }
    }
    freeaddrinfo(found);
    if (listening < 0) {
        error = listen_failure(address, failure);
        return -1;
    }
    port = bound_port(listening);
    return listening;
}
