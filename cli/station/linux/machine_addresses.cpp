/*
 * Lists this machine's addresses of one family from getifaddrs. It skips interfaces that are down
 * or loopback, and for IPv6 also link-local addresses. It keeps each text form once, in the order
 * the interfaces come.
 */
#include "cli/station/machine_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

// The addresses of the interfaces that are up.
std::vector<std::string> machine_addresses(AddressFamily wanted) {
    const int family = wanted == AddressFamily::IPV4 ? AF_INET : AF_INET6;
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    // If the interface list cannot be read, the result is an empty list rather than an error.
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const void* raw = nullptr;
        if (family == AF_INET) {
            raw = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        } else {
            const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LINKLOCAL(&address)) continue;
            raw = &address;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(family, raw, text, sizeof text) != nullptr &&
            std::find(found.begin(), found.end(), text) == found.end()) {
            found.emplace_back(text);
        }
    }
    // The list is freed only after every address has been copied into a std::string.
    freeifaddrs(list);
    return found;
}
