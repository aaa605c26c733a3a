/*
 * Lists the numeric addresses of one family that the machine's host name resolves to, each once,
 * leaving out loopback and, for IPv6, link-local ones; the list is empty when the name does not
 * resolve.
 */
#include "cli/station/machine_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "cli/results/host_name.h"
#include "platform/tcp_socket.h"

// What the machine's own name resolves to: its interfaces' addresses,
// through the sockets library alone (the adapters' list would need a DLL
// more).
std::vector<std::string> machine_addresses(AddressFamily wanted) {
    start_sockets();
    const int family = wanted == AddressFamily::IPV4 ? AF_INET : AF_INET6;
    std::vector<std::string> found;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host_name().c_str(), nullptr, &hints, &list) != 0) return found;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (family == AF_INET) {
            const in_addr& address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            // A top byte of 127 is the IPv4 loopback block.
            if ((ntohl(address.s_addr) >> 24) == 127) continue;
        } else {
            const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
            if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_LINKLOCAL(&address)) continue;
        }
        char text[NI_MAXHOST] = "";
        // The same address may come back in more than one entry, so only its first appearance is
        // kept.
        if (getnameinfo(entry->ai_addr, static_cast<int>(entry->ai_addrlen), text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST) == 0 &&
            std::find(found.begin(), found.end(), text) == found.end()) {
            found.emplace_back(text);
        }
    }
    // A failed getaddrinfo leaves no list to free, which is why the early return above needs no
    // cleanup.
    freeaddrinfo(list);
    return found;
}
