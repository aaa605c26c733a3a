// What a network PORT names: "tcp://HOST:PORT" (raw TCP, the server sets the
// line itself) or "rfc2217://HOST:PORT" (Telnet with the line set through
// COM-PORT-OPTION). HOST is a name, an IPv4 address or an IPv6 address in
// brackets ("[::1]").
#pragma once

#include <optional>
#include <string>

enum class NetworkScheme { RAW_TCP, RFC2217 };

struct NetworkAddress {
    NetworkScheme scheme;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // 1 to 65535, digits only
};

// Whether `argument` is meant as a network address: it starts with one of the
// schemes (in any case), well formed or not.
bool names_network_line(const std::string& argument);

// Whether `argument` is a URL of another scheme (telnet://, ssh://, http://):
// not a network line dfut-cli knows, and not a device either.
bool names_other_scheme(const std::string& argument);

// The address `argument` names; nullopt, with the reason in `error`, when it
// is malformed.
std::optional<NetworkAddress> parse_network_address(const std::string& argument, std::string& error);

// "HOST:PORT" as people write it ("[::1]:2000" for IPv6).
std::string host_and_port(const NetworkAddress& address);

// The URL with the scheme in lower case: "tcp://[::1]:2000".
std::string network_url(const NetworkAddress& address);
