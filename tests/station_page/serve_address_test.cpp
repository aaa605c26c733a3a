#include <gtest/gtest.h>

#include "station_page/serve_address.h"

TEST(ServeAddress, HostOnlyWhenGiven) {
    struct Case { const char* text; const char* host; int port; };
    const Case cases[] = {
        {"8080", "127.0.0.1", 8080},
        {"0", "127.0.0.1", 0},
        {"0.0.0.0:80", "0.0.0.0", 80},
        {"station-7.local:65535", "station-7.local", 65535},
        {"[::1]:8080", "::1", 8080},
        {"[::]:8080", "::", 8080},
    };
    for (const Case& c : cases) {
        std::optional<ServeAddress> address = parse_serve_address(c.text);
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
}

TEST(ServeAddress, RefusesWhatIsNoAddress) {
    // "::1:80" is refused because an IPv6 host needs brackets, and "[::1]80" because no colon
    // follows the bracket.
    for (const char* text : {"", "x", "65536", "123456", "8080a", "-1", ":80", "host:", "::1:80", "[::1]",
                             "[]:80", "[::1]80", "host:port"})
        EXPECT_FALSE(parse_serve_address(text)) << text;
}
