// Network PORTs as people write them, and the ones refused with a reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/network_address.h"

namespace {

// Each case pairs an argument with the URL it should give. An empty url marks a refusal, and
// error_part is then a fragment the error must contain, not the whole message.
struct AddressCase {
    std::string argument;
    std::string url;  // empty: refused
    std::string host;
    std::string error_part = "";
};

// The accepted cases show the scheme lowercased ("RFC2217" becomes "rfc2217") and a trailing slash
// dropped. They also show an IPv6 host, zone included, kept in brackets in the URL but stored
// without them in host.
TEST(NetworkAddress, ReadsTheFormsAndRefusesTheRest) {
    const std::vector<AddressCase> cases = {
        {"tcp://localhost:2000", "tcp://localhost:2000", "localhost"},
        {"RFC2217://10.0.0.7:4001/", "rfc2217://10.0.0.7:4001", "10.0.0.7"},
        {"rfc2217://[::1]:2000", "rfc2217://[::1]:2000", "::1"},
        {"tcp://[fe80::1%eth0]:23", "tcp://[fe80::1%eth0]:23", "fe80::1%eth0"},
        {"tcp://host", "", "", "needs HOST:PORT"},
        {"tcp://::1:2000", "", "", "brackets"},
        {"tcp://[::1]2000", "", "", "brackets"},
        {"tcp://:2000", "", "", "host is missing"},
        {"tcp://host:0", "", "", "1 to 65535"},
        {"tcp://host:65536", "", "", "1 to 65535"},
        {"tcp://host:20x", "", "", "1 to 65535"},
        {"tcp://user@host:1", "", "", "a user name or password is not part of it"},
        {"tcp://host/path:1", "", "", "holds '/'"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.argument);
        // Refused cases count as network lines too: the scheme alone decides this, before the
        // address is checked.
        EXPECT_TRUE(names_network_line(c.argument));
        std::string error;
        const std::optional<NetworkAddress> address = parse_network_address(c.argument, error);
        if (c.url.empty()) {
            EXPECT_FALSE(address);
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        } else {
            // ASSERT ends this case before an empty optional would be dereferenced.
            ASSERT_TRUE(address) << error;
            EXPECT_EQ(network_url(*address), c.url);
            EXPECT_EQ(address->host, c.host);
        }
    }
}

TEST(NetworkAddress, LocalPortsAreNoNetworkLines) {
    for (const char* argument : {"com1", "/dev/ttyUSB0", "tcp", "tcp:/x:1", "telnet://h:1", "./tcp://h:1"}) {
        EXPECT_FALSE(names_network_line(argument)) << argument;
    }
}

}  // namespace
