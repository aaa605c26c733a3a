#include "network/network_address.h"

#include <cctype>

namespace {

constexpr char TCP_PREFIX[] = "tcp://";
constexpr char RFC2217_PREFIX[] = "rfc2217://";

// Only the text is folded to lower case, so the prefix must already be lower case, as both
// constants are.
bool starts_with_folded(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// At most five digits keeps stoul from overflowing or throwing; "08080" passes as 8080, while "0"
// and "70000" fail the range.
bool valid_port(const std::string& port) {
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    const unsigned long number = std::stoul(port);
    return number >= 1 && number <= 65535;
}

}  // namespace

bool names_network_line(const std::string& argument) {
    return starts_with_folded(argument, TCP_PREFIX) || starts_with_folded(argument, RFC2217_PREFIX);
}

bool names_other_scheme(const std::string& argument) {
    const size_t separator = argument.find("://");
    if (separator == std::string::npos || separator == 0 || names_network_line(argument)) return false;
    for (size_t i = 0; i < separator; ++i) {
        const unsigned char c = static_cast<unsigned char>(argument[i]);
        const bool scheme_character =
            std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!scheme_character) return false;
    }
    return true;
}

std::optional<NetworkAddress> parse_network_address(const std::string& argument, std::string& error) {
    NetworkAddress address;
    std::string rest;
    if (starts_with_folded(argument, TCP_PREFIX)) {
        address.scheme = NetworkScheme::RAW_TCP;
        // sizeof counts the terminating zero, hence the -1.
        rest = argument.substr(sizeof TCP_PREFIX - 1);
    } else if (starts_with_folded(argument, RFC2217_PREFIX)) {
        address.scheme = NetworkScheme::RFC2217;
        rest = argument.substr(sizeof RFC2217_PREFIX - 1);
    } else {
        error = argument + " is no network address: it starts with tcp:// or rfc2217://";
        return std::nullopt;
    }
    // A trailing slash is how URLs are often pasted; nothing may follow it.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // user[:password]@ as other URLs have it; the argument is told without it,
    // a password being no one's business on the screen.
    const size_t at = rest.rfind('@');
    // The last '@' splits the text, so a password holding '@' stays hidden; the scheme is copied
    // from the argument, keeping its case.
    if (at != std::string::npos) {
        const std::string scheme = argument.substr(0, argument.find("://") + 3);
        error = scheme + "****@" + rest.substr(at + 1) +
                " is no network address: a user name or password is not part of it; give " +
                (address.scheme == NetworkScheme::RAW_TCP ? "tcp" : "rfc2217") + "://HOST:PORT";
        return std::nullopt;
    }
    size_t colon;
    if (!rest.empty() && rest.front() == '[') {
        const size_t closing = rest.find(']');
        // The closing bracket must be followed directly by ':'; "[::1]:2000" gives host "::1",
        // with the colon at index 5.
        if (closing == std::string::npos || closing + 1 >= rest.size() || rest[closing + 1] != ':') {
            error = argument + " is no network address: an IPv6 address goes in brackets before :PORT ([::1]:2000)";
            return std::nullopt;
        }
        address.host = rest.substr(1, closing - 1);
        colon = closing + 1;
    } else {
        colon = rest.rfind(':');
        // Without brackets exactly one colon is allowed, so a bare IPv6 address is refused, with a
        // hint.
        if (colon == std::string::npos || rest.find(':') != colon) {
            error = argument + " is no network address: it needs HOST:PORT" +
                    (colon == std::string::npos ? "" : " (an IPv6 address goes in brackets: [::1]:2000)");
            return std::nullopt;
        }
        address.host = rest.substr(0, colon);
    }
    // The port may be empty here; valid_port refuses it.
    address.port = rest.substr(colon + 1);
    if (address.host.empty()) {
        error = argument + " is no network address: the host is missing";
        return std::nullopt;
    }
    for (const char c : address.host) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@' || c == '[' || c == ']') {
            error = argument + " is no network address: the host holds '" + std::string(1, c) + "'";
            return std::nullopt;
        }
    }
    if (!valid_port(address.port)) {
        error = argument + " is no network address: the port must be a number from 1 to 65535";
        return std::nullopt;
    }
    return address;
}

std::string host_and_port(const NetworkAddress& address) {
    // A colon can only be in a host that came in brackets, since an unbracketed host splits at its
    // only colon.
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

std::string network_url(const NetworkAddress& address) {
    return (address.scheme == NetworkScheme::RAW_TCP ? TCP_PREFIX : RFC2217_PREFIX) + host_and_port(address);
}
