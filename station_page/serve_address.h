#pragma once

#include <optional>
#include <string>

// Where the page listens: `PORT`, `HOST:PORT` or `[IPv6]:PORT`. Without a
// host only this machine can see it; another host must be asked for.
struct ServeAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port, told once bound
};

// None when the text is no such address (the reason for the user is the
// caller's: "--serve wants [HOST:]PORT").
std::optional<ServeAddress> parse_serve_address(const std::string& text);
