// Network PORTs among the PORTs of one command, checked before any run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ports/port_argument.h"

namespace {

struct PortsCase {
    std::vector<std::string> ports;
    std::string error;  // empty: accepted
};

TEST(NetworkPorts, OneServerPortNamedTwiceIsRefusedAndOthersPass) {
    const std::vector<PortsCase> cases = {
        {{"tcp://gw:4001", "rfc2217://gw:4002", "tcp://10.0.0.7:4001", "/dev/null"}, ""},
        {{"tcp://gw:4001", "RFC2217://GW:4001"},
         "tcp://gw:4001 and RFC2217://GW:4001 are one device, which would be written twice; name it once"},
        {{"rfc2217://[::1]:2000", "rfc2217://[::1]:2000"}, "PORT rfc2217://[::1]:2000 is given twice"},
        {{"com1", "tcp://gw"}, "tcp://gw is no network address: it needs HOST:PORT"},
        // A user and password, told without the password.
        {{"tcp://user:pw@h:1"},
         "tcp://****@h:1 is no network address: a user name or password is not part of it; give tcp://HOST:PORT"},
        {{"rfc2217://admin@gw:4001/"},
         "rfc2217://****@gw:4001 is no network address: a user name or password is not part of it; give "
         "rfc2217://HOST:PORT"},
        // Another scheme is neither a network line nor a device.
        {{"telnet://gw:4001"},
         "telnet://... is no port: the network lines dfut-cli knows are rfc2217://HOST:PORT (RFC 2217, as ser2net's "
         "telnet(rfc2217) serves it) and tcp://HOST:PORT (raw TCP)"},
        {{"com1", "ssh+x://gw"},
         "ssh+x://... is no port: the network lines dfut-cli knows are rfc2217://HOST:PORT (RFC 2217, as ser2net's "
         "telnet(rfc2217) serves it) and tcp://HOST:PORT (raw TCP)"},
        // Not URLs: tried as the ports they name.
        {{"/dev/ttyUSB0", "./port://x"}, ""},
    };
    for (const PortsCase& c : cases) {
        SCOPED_TRACE(c.ports.front() + " ...");
        std::string error;
        EXPECT_EQ(check_port_arguments(c.ports, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
