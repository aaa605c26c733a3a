/*
 * Splits the --serve text into host and port. "[v6]:PORT" takes the host between the brackets,
 * otherwise the last colon splits HOST:PORT, and text with no colon is a port alone under the
 * default host. port_number then checks the digits.
 */
#include "station_page/serve_address.h"

#include <cctype>

namespace {

std::optional<int> port_number(const std::string& text) {
    // Five digits at most keeps the sum within int: 99999 is the largest it can reach before the
    // 65535 check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    return port;
}

}  // namespace

std::optional<ServeAddress> parse_serve_address(const std::string& text) {
    ServeAddress address;
    std::string port_text = text;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find("]:");
        if (close == std::string::npos || close == 1) return std::nullopt;
        address.host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        // A bare IPv6 address is ambiguous with its port: it must be bracketed.
        if (address.host.empty() || address.host.find(':') != std::string::npos) return std::nullopt;
    }
    std::optional<int> port = port_number(port_text);
    if (!port) return std::nullopt;
    address.port = *port;
    return address;
}
