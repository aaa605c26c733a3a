// What the reply gathering takes for an answer where the bytes alone could mislead:
// the reset, whose answer is its own bytes; a copy of a request that is or is
// not the line's echo; a block whose data holds a valid acknowledgement of
// itself, echoed; a reply's second copy against the same bytes sent as the
// answer to a resend; a line that outruns the buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/crc16_modbus.h"
#include "protocol/frames.h"
#include "line_waiting/reply_gathering.h"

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

Bytes query(uint32_t length) {
    Bytes frame(13);
    encode_query_frame(frame.data(), UNIT, 0x08004000, length);
    return frame;
}

Bytes probe() { return query(4); }

Bytes crc_check_request() { return query(8192); }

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
    void SetUp() override { start_reply_gathering(gathering, LINE_SPEED); }

    void send(const Bytes& request) {
        gathering_request_sent(gathering, request.data(), static_cast<int32_t>(request.size()));
    }

    // What the bytes, come at `at_us` (by default 10 ms after the last read,
    // in time for any short frame), complete; empty when nothing.
    Bytes receive(const Bytes& bytes, int64_t at_us = -1) {
        now_us = at_us >= 0 ? at_us : now_us + 10 * MS;
        GatheredReply reply{};
        if (!gather_reply(gathering, bytes.data(), static_cast<int32_t>(bytes.size()), now_us, reply)) return {};
        kind = reply.kind;
        return Bytes(reply.bytes, reply.bytes + reply.length);
    }

    // A probe on a line that echoes it, so that the line is known to echo.
    void learn_the_line_echoes() {
        send(probe());
        ASSERT_EQ(receive(joined(probe(), probe_answer())), probe_answer());
    }

    ReplyGathering gathering{};
    GatheredKind kind = GatheredKind::ANSWER;
    int64_t now_us = 0;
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

// A copy of the CRC check request, seen before its refusal: only right behind
// the request and no sooner than the wire returns it is it the line's echo;
// then the reset's first copy is the echo too, else the reset's answer. The
// last two are noise that happens to hold the request, as a fuzzer found it.
struct CopyCase {
    const char* name;
    Bytes before;             // noise ahead of the copy
    int32_t first_read;     // bytes of noise and copy in the first read; the rest in a second
    int64_t first_read_us;  // after the request went out
    int64_t second_read_us;
    bool echo;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class CopyOfTheRequest : public Gathering, public testing::WithParamInterface<CopyCase> {};

TEST_P(CopyOfTheRequest, IsItsEchoOnlyRightBehindItAndInTime) {
    const CopyCase& c = GetParam();
    send(probe());
    ASSERT_EQ(receive(probe_answer()), probe_answer());

    send(crc_check_request());
    const Bytes line = joined(c.before, crc_check_request());
    const int64_t sent_us = now_us;
    EXPECT_EQ(receive(Bytes(line.begin(), line.begin() + c.first_read), sent_us + c.first_read_us), Bytes{});
    EXPECT_EQ(receive(Bytes(line.begin() + c.first_read, line.end()), sent_us + c.second_read_us), Bytes{});
    EXPECT_EQ(receive(refusal()), refusal()) << "a copy of the request is never its answer";
    EXPECT_EQ(gathering.line_echoes, c.echo);

    send(reset_request());
    EXPECT_EQ(receive(reset_request()), c.echo ? Bytes{} : reset_request());
}

// The CRC check request is 13 bytes, 1.24 ms on the line.
const Bytes NOISE{UNIT, 0x2B, UNIT, 0x2B, 0xF6, 0x08, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, UNIT, 0x2B};
INSTANTIATE_TEST_SUITE_P(Gathering, CopyOfTheRequest,
                         testing::Values(CopyCase{"right_behind_it", {}, 13, 2 * MS, 3 * MS, true},
                                         CopyCase{"right_behind_it_in_two_reads", {}, 6, 1 * MS, 2 * MS, true},
                                         CopyCase{"sooner_than_the_wire_returns_it", {}, 13, 1 * MS, 2 * MS, false},
                                         CopyCase{"behind_noise", NOISE, 29, 4 * MS, 5 * MS, false},
                                         CopyCase{"behind_noise_in_two_reads", NOISE, 18, 2 * MS, 4 * MS, false}),
                         [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST_F(Gathering, AnEchoedBlockHoldingItsOwnAcknowledgementIsNotTaken) {
    learn_the_line_echoes();
    Bytes data(64, 0x55);
    const Bytes inside = block_ack(BLOCK_ADDRESS);
    std::copy(inside.begin(), inside.end(), data.begin() + 20);
    const Bytes request = block_request(data);
    send(request);

    // The echo in pieces, the second ending one byte short of it: no frame is
    // looked for inside it, and it is not whole before its last byte.
    EXPECT_EQ(receive(Bytes(request.begin(), request.begin() + 40)), Bytes{});
    EXPECT_EQ(receive(Bytes(request.begin() + 40, request.end() - 1)), Bytes{});
    EXPECT_EQ(receive(Bytes(request.end() - 1, request.end())), Bytes{});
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

// Old answers still on the line ahead of the answer: an answer with another
// sub-code, or to another block, answers another request.
struct OtherAnswerCase {
    const char* name;
    Bytes request;
    Bytes line;
    Bytes taken;
};

void PrintTo(const OtherAnswerCase& c, std::ostream* out) { *out << c.name; }

class AnswersToOtherRequests : public Gathering, public testing::WithParamInterface<OtherAnswerCase> {};

TEST_P(AnswersToOtherRequests, AreSkipped) {
    const OtherAnswerCase& c = GetParam();
    send(c.request);
    EXPECT_EQ(receive(c.line), c.taken);
}

const Bytes SHORT_REPLY = sealed({UNIT, 0x2B});
const Bytes CRC_CHECK_ANSWER = sealed({UNIT, 0x2B, SUBCODE_QUERY, 0x08, 0x00, 0x40, 0x00, 0x00, 0x00, 0x20, 0x00, 0x31, 0x5B});
INSTANTIATE_TEST_SUITE_P(
    Gathering, AnswersToOtherRequests,
    testing::Values(
        OtherAnswerCase{"block_ack_before_the_probe_answer", probe(), joined(block_ack(BLOCK_ADDRESS), probe_answer()),
                        probe_answer()},
        OtherAnswerCase{"block_ack_before_the_crc_check_answer", crc_check_request(),
                        joined(block_ack(BLOCK_ADDRESS), CRC_CHECK_ANSWER), CRC_CHECK_ANSWER},
        OtherAnswerCase{"block_ack_before_the_reset_answer", reset_request(),
                        joined(block_ack(BLOCK_ADDRESS), reset_request()), reset_request()},
        OtherAnswerCase{"another_blocks_ack_before_the_blocks", block_request(Bytes(16, 0x22)),
                        joined(block_ack(BLOCK_ADDRESS - 1024), block_ack(BLOCK_ADDRESS)), block_ack(BLOCK_ADDRESS)},
        // Too short to say what it answers: taken.
        OtherAnswerCase{"probe_answer_before_a_short_reply", block_request(Bytes(16, 0x22)),
                        joined(probe_answer(), SHORT_REPLY), SHORT_REPLY}),
    [](const testing::TestParamInfo<OtherAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(Gathering, ALineThatOutrunsTheBufferStillYieldsTheAnswerAfterIt) {
    send(probe());
    EXPECT_EQ(receive(Bytes(3 * REPLY_GATHERING_CAPACITY, 0x99)), Bytes{});
    EXPECT_EQ(receive(probe_answer()), probe_answer());
}

}  // namespace
