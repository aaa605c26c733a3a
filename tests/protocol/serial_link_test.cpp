// What the serial link offers beyond opening, reading and writing, for a
// driver of a run that must end it cleanly: a time limit on writes, discarding
// both directions, and asking whether the line is still there. On a real
// pseudo-terminal, the test playing the device on its master side.

#include "protocol/serial_link.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/pty_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

class SerialLinkTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device_.ok());
        port_ = port_open(device_.slave_path().c_str());
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
        ASSERT_EQ(configure_port(port_, 115200, 20), 0);
    }
    void TearDown() override { port_close(port_); }

    PtyPeer device_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(SerialLinkTest, LineIsPresentUntilTheDeviceHangsUp) {
    EXPECT_TRUE(port_is_present(port_));
    device_.hang_up();
    EXPECT_FALSE(port_is_present(port_));
}

TEST_F(SerialLinkTest, WriteLimitEndsAWriteTheDeviceDoesNotTake) {
    ASSERT_TRUE(port_limit_write_time(port_, 100));
    // The device reads nothing: sooner or later the line is full and a write
    // comes back short at its limit instead of waiting for ever.
    const Bytes block(64 * 1024, 0x5A);
    int32_t written = static_cast<int32_t>(block.size());
    double ms = 0;
    for (int i = 0; i < 64 && written == static_cast<int32_t>(block.size()); ++i) {
        ms = elapsed_ms([&] { written = port_write(port_, block.data(), static_cast<int32_t>(block.size())); });
    }
    EXPECT_LT(written, static_cast<int32_t>(block.size()));
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 1000);
    // Discarding what waits lets the close go at once.
    port_discard(port_);
    EXPECT_LT(elapsed_ms([&] { port_close(port_); }), 500);
    port_ = port_open(device_.slave_path().c_str());
    EXPECT_NE(port_, INVALID_HANDLE_VALUE);
}

TEST_F(SerialLinkTest, DiscardDropsWhatTheDeviceSent) {
    device_.send({1, 2, 3, 4, 5});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_discard(port_);
    uint8_t buffer[16];
    EXPECT_EQ(port_read(port_, buffer, sizeof buffer), 0);
}

TEST(SerialLinkNoPort, TheFaceRefusesAnInvalidHandle) {
    EXPECT_FALSE(port_is_present(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(port_limit_write_time(INVALID_HANDLE_VALUE, 100));
}

}  // namespace
