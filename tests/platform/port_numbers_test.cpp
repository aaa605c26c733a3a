// The one rule for port names, shared by the window's port list, dfut-cli's
// PORT arguments and the platform's name lookup.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/port_numbers.h"

namespace {

// The largest unsigned long. com_number gives it for a COM name whose number is too large, and
// is_port_number rejects it.
constexpr unsigned long FAR_BEYOND = static_cast<unsigned long>(-1);

TEST(PortNumbers, ComNumberOfEachSpelling) {
    const struct {
        const char* name;
        std::optional<unsigned long> number;
    } cases[] = {
        {"com4", 4},
        {"COM4", 4},
        {"\\\\.\\Com4", 4},
        {"com998", 998},
        {"com007", 7},
        {"\\\\.\\com0000000004", 4},  // leading zeros never count against the digits
        {"com0", 0},
        {"com999999999", 999999999},
        {"com1000000000", FAR_BEYOND},
        {"com", std::nullopt},
        {"\\\\.\\com", std::nullopt},
        {"com4x", std::nullopt},
        {"com-4", std::nullopt},
        {"con4", std::nullopt},
        {"\\\\.\\\\\\.\\com4", std::nullopt},
        {"//./com4", std::nullopt},
        {"/dev/ttyS4", std::nullopt},
    };
    // nullopt means the text is not a COM name at all. A number, even 0 or FAR_BEYOND, means it is
    // one, though that number may still lie outside the port range.
    for (const auto& port : cases) {
        EXPECT_EQ(com_number(port.name), port.number) << port.name;
    }
}

// Valid ports run from 1 to HIGHEST_PORT_NUMBER. com_device_name builds the \\.\comN form, which
// must read back to the same number even at the top of the range.
TEST(PortNumbers, PortsRunFromOneToTheHighest) {
    EXPECT_FALSE(is_port_number(0));
    EXPECT_TRUE(is_port_number(1));
    EXPECT_TRUE(is_port_number(HIGHEST_PORT_NUMBER));
    EXPECT_FALSE(is_port_number(HIGHEST_PORT_NUMBER + 1));
    EXPECT_FALSE(is_port_number(FAR_BEYOND));
    EXPECT_EQ(com_device_name(12), "\\\\.\\com12");
    EXPECT_EQ(com_number(com_device_name(HIGHEST_PORT_NUMBER)), HIGHEST_PORT_NUMBER);
}

}  // namespace
