// What ReplyGatherer takes for an answer where the bytes alone could mislead:
// the reset, whose answer is its own bytes; a block whose data holds a valid
// acknowledgement of itself, echoed; a reply's second copy against the same
// bytes sent as the answer to a resend; a line that outruns the buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/crc16_modbus.h"
#include "protocol/frames.h"
#include "protocol/reply_gatherer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t UNIT = 4;
constexpr uint32_t BLOCK_ADDRESS = 0x08004400;
constexpr int32_t LINE_SPEED = 115200;
constexpr int64_t MS = 1000;  // in microseconds

Bytes sealed(Bytes frame) {
    const uint16_t crc = crc16_modbus(frame.data(), static_cast<int32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

Bytes joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes probe() {
    Bytes frame(13);
    encode_query_frame(frame.data(), UNIT, 0x08004000, 4);
    return frame;
}

Bytes probe_answer() { return sealed({UNIT, 0x2B, SUBCODE_QUERY, 0xFF, 0xFF, 0xFF, 0xFF}); }

Bytes reset_request() {
    Bytes frame(5);
    encode_reset_frame(frame.data(), UNIT);
    return frame;
}

Bytes block_ack(uint32_t address) {
    return sealed({UNIT, 0x2B, SUBCODE_PROGRAM_BLOCK, static_cast<uint8_t>(address >> 24),
                   static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                   static_cast<uint8_t>(address), 0x04, 0x00});
}

Bytes block_request(const Bytes& data) {
    Bytes frame(data.size() + BLOCK_FRAME_OVERHEAD);
    encode_block_frame(frame.data(), UNIT, BLOCK_ADDRESS, data.data(), static_cast<int32_t>(data.size()));
    return frame;
}

Bytes refusal() { return sealed({UNIT, 0x2B | EXCEPTION_FLAG, 0x06}); }

class Gathering : public testing::Test {
protected:
    void send(const Bytes& request) { gatherer.request_sent(request.data(), static_cast<int32_t>(request.size())); }

    // What the bytes, come at `at_us`, complete; empty when nothing.
    Bytes receive(const Bytes& bytes, int64_t at_us = 0) {
        GatheredReply reply{};
        if (!gatherer.gather(bytes.data(), static_cast<int32_t>(bytes.size()), at_us, reply)) return {};
        kind = reply.kind;
        return Bytes(reply.bytes, reply.bytes + reply.length);
    }

    // A probe on a line that echoes it, so that the line is known to echo.
    void learn_the_line_echoes() {
        send(probe());
        ASSERT_EQ(receive(joined(probe(), probe_answer())), probe_answer());
    }

    ReplyGatherer gatherer{LINE_SPEED};
    GatheredKind kind = GatheredKind::ANSWER;
};

TEST_F(Gathering, TheResetsOwnBytesAreItsAnswerOnALineWithoutEcho) {
    send(probe());
    ASSERT_EQ(receive(probe_answer()), probe_answer());
    send(reset_request());
    EXPECT_EQ(receive(reset_request()), reset_request());
}

TEST_F(Gathering, TheResetsFirstCopyIsTheEchoOnALineThatEchoes) {
    learn_the_line_echoes();
    send(reset_request());
    EXPECT_EQ(receive(reset_request()), Bytes{}) << "the first copy is the echo";
    EXPECT_EQ(receive(reset_request()), reset_request());
}

TEST_F(Gathering, AnEchoedBlockHoldingItsOwnAcknowledgementIsNotTaken) {
    learn_the_line_echoes();
    Bytes data(64, 0x55);
    const Bytes inside = block_ack(BLOCK_ADDRESS);
    std::copy(inside.begin(), inside.end(), data.begin() + 20);
    const Bytes request = block_request(data);
    send(request);

    // The echo in pieces: no frame is looked for inside it.
    EXPECT_EQ(receive(Bytes(request.begin(), request.begin() + 40)), Bytes{});
    EXPECT_EQ(receive(Bytes(request.begin() + 40, request.end())), Bytes{});
    EXPECT_EQ(receive(block_ack(BLOCK_ADDRESS)), block_ack(BLOCK_ADDRESS));
}

TEST_F(Gathering, ASecondCopyIsDroppedOnlyWhileNoAnswerToTheResendCouldBeWhole) {
    const Bytes request = block_request(Bytes(1024, 0x11));
    send(request);
    ASSERT_EQ(receive(refusal(), 10 * MS), refusal());
    EXPECT_EQ(kind, GatheredKind::REFUSAL);

    // The block again takes 98 ms on the line, the refusal 0.5 ms more.
    send(request);
    EXPECT_EQ(receive(refusal(), 11 * MS), Bytes{}) << "the first refusal's second copy";
    EXPECT_EQ(receive(refusal(), 120 * MS), refusal()) << "the device's refusal of the resend";

    send(request);
    EXPECT_EQ(receive(refusal(), 230 * MS), refusal()) << "well after the last: no copy, the device's";
}

TEST_F(Gathering, AnswersToOtherRequestsAreSkippedAndOtherShapesTaken) {
    send(block_request(Bytes(16, 0x22)));
    const Bytes short_reply = sealed({UNIT, 0x2B});
    EXPECT_EQ(receive(joined(joined(block_ack(BLOCK_ADDRESS - 1024), probe_answer()), short_reply)), short_reply);
}

TEST_F(Gathering, ALineThatOutrunsTheBufferStillYieldsTheAnswerAfterIt) {
    send(probe());
    EXPECT_EQ(receive(Bytes(3 * ReplyGatherer::CAPACITY, 0x99)), Bytes{});
    EXPECT_EQ(receive(probe_answer()), probe_answer());
}

}  // namespace
