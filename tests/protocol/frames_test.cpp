/*
 * Checks the CRC-16/MODBUS routine and the frame encoders and reply check built on it, each run
 * against a 1040-byte buffer prefilled with MARKER. Encoders are checked byte for byte against
 * worked frames and must leave the byte after their frame untouched. The reply check is fed whole
 * replies of various lengths and must leave the buffer unchanged. From the full-block case, a
 * block frame is a 9-byte header, the data, then the CRC of everything before it, low byte first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/crc16_modbus.h"
#include "protocol/frames.h"
#include "tests/support/case_name.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A frame buffer of the job's size, filled with a marker so that untouched bytes show.
constexpr int32_t BUFFER_SIZE = 1040;
constexpr uint8_t MARKER = 0xA5;

// Owns one frame-sized array. Any byte an encoder does not write keeps MARKER, so an overrun shows
// up as a changed byte.
struct FrameBuffer {
    uint8_t bytes[BUFFER_SIZE];

    FrameBuffer() { std::memset(bytes, MARKER, sizeof bytes); }

    // Copies the first `count` bytes. Reading one past a frame's length works because the buffer
    // is larger than any frame built here.
    Bytes first(int32_t count) const { return Bytes(bytes, bytes + count); }

    // Puts a reply at the front and returns its length. The bytes after it keep MARKER, so the
    // reply check cannot pass by reading past the length.
    int32_t hold(const Bytes& reply) {
        std::copy(reply.begin(), reply.end(), bytes);
        return static_cast<int32_t>(reply.size());
    }
};

TEST(Crc16Modbus, KnownValues) {
    const std::string check = "123456789";
    // "123456789" is the usual check string for CRC-16/MODBUS, and 0x4B37 is its published check
    // value.
    EXPECT_EQ(crc16_modbus(reinterpret_cast<const uint8_t*>(check.data()), 9), 0x4B37);
    const uint8_t any = 0x55;
    // No bytes, or a negative count, leaves the CRC at its initial value 0xFFFF.
    EXPECT_EQ(crc16_modbus(&any, 0), 0xFFFF);
    EXPECT_EQ(crc16_modbus(&any, -3), 0xFFFF);
}

TEST(FrameChecksum, ShortFramesGiveInitialValue) {
    const FrameBuffer buffer;
    // Lengths 0 to 2 all give the same 0xFFFF as crc16_modbus over zero bytes.
    for (int32_t len : {0, 1, 2}) {
        EXPECT_EQ(checksum_of_frame(buffer.bytes, len), 0xFFFF) << "frame_len " << len;
    }
}

// `build` writes one frame into the buffer it is given and returns the frame's length.
struct BuiltFrame {
    const char* what;
    int32_t (*build)(uint8_t* frame);
    Bytes expected;
};

// Test logs name the case instead of dumping its bytes.
void PrintTo(const BuiltFrame& c, std::ostream* out) { *out << c.what; }

class WorkedExamples : public testing::TestWithParam<BuiltFrame> {};

TEST_P(WorkedExamples, BuildByteForByte) {
    const BuiltFrame& c = GetParam();
    FrameBuffer buffer;
    const int32_t length = c.build(buffer.bytes);
    ASSERT_EQ(length, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(buffer.first(length), c.expected);
    // The byte just past the returned length must still be MARKER, which shows the encoder wrote
    // no further than it reported.
    EXPECT_EQ(buffer.bytes[length], MARKER) << "wrote past the frame";
}

const uint8_t DEADBEEF[] = {0xDE, 0xAD, 0xBE, 0xEF};
const uint8_t ONE_TO_FOUR[] = {0x01, 0x02, 0x03, 0x04};

INSTANTIATE_TEST_SUITE_P(
    Frames, WorkedExamples,
    testing::Values(
        BuiltFrame{"link probe", [](uint8_t* frame) { return encode_query_frame(frame, 4, 0x08004000, 4); },
                   {0x04, 0x2B, 0xF6, 0x08, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x04, 0x42, 0x5A}},
        BuiltFrame{"link probe, unit 1", [](uint8_t* frame) { return encode_query_frame(frame, 1, 0x08004000, 4); },
                   {0x01, 0x2B, 0xF6, 0x08, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x04, 0x53, 0x96}},
        BuiltFrame{"verify request",
                   [](uint8_t* frame) { return encode_query_frame(frame, 4, 0x08004000, 0x19800); },
                   {0x04, 0x2B, 0xF6, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01, 0x98, 0x00, 0x79, 0x99}},
        BuiltFrame{"block at base",
                   [](uint8_t* frame) { return encode_block_frame(frame, 4, 0x08004000, DEADBEEF, 4); },
                   {0x04, 0x2B, 0xF5, 0x08, 0x00, 0x40, 0x00, 0x00, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x94, 0x3B}},
        BuiltFrame{"block at 0x400",
                   [](uint8_t* frame) { return encode_block_frame(frame, 4, 0x08004400, ONE_TO_FOUR, 4); },
                   {0x04, 0x2B, 0xF5, 0x08, 0x00, 0x44, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0xAF, 0x22}},
        BuiltFrame{"reset", [](uint8_t* frame) { return encode_reset_frame(frame, 4); },
                   {0x04, 0x2B, 0xF7, 0x6F, 0x77}}),
    case_name<BuiltFrame>);

TEST(BlockFrame, FullBlockCarriesItsDataAndLeavesBufferTailUntouched) {
    FrameBuffer buffer;
    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    const int32_t length = encode_block_frame(buffer.bytes, 4, 0x08004400, data.data(), 1024);

    // The length is 9 header bytes, 1024 data bytes and 2 CRC bytes: 1033 + 2 = 1035.
    ASSERT_EQ(length, 1035);
    EXPECT_EQ(buffer.first(9), (Bytes{0x04, 0x2B, 0xF5, 0x08, 0x00, 0x44, 0x00, 0x04, 0x00}));
    EXPECT_EQ(0, std::memcmp(buffer.bytes + 9, data.data(), 1024));
    // The CRC covers bytes 0 to 1032 and is stored low byte first at 1033 and high byte at 1034.
    EXPECT_EQ(crc16_modbus(buffer.bytes, 1033), buffer.bytes[1033] | (buffer.bytes[1034] << 8));
    // The frame ends at 1035, so the last 1040 - 1035 = 5 bytes must still hold MARKER.
    EXPECT_EQ(Bytes(buffer.bytes + 1035, buffer.bytes + BUFFER_SIZE), Bytes(5, MARKER));
}

struct ReplyCase {
    const char* what;
    Bytes reply;
    bool valid;
};

// Test logs name the case instead of dumping its bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.what; }

class ReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, JudgedOnLengthAndChecksumAlone) {
    FrameBuffer buffer;
    const int32_t length = buffer.hold(GetParam().reply);
    // The snapshot covers all 1040 bytes, MARKER tail included, so a write anywhere by the reply
    // check shows.
    const Bytes before = buffer.first(BUFFER_SIZE);
    EXPECT_EQ(is_valid_reply(buffer.bytes, length), GetParam().valid);
    EXPECT_EQ(buffer.first(BUFFER_SIZE), before) << "the test changed the buffer";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    testing::Values(ReplyCase{"nothing", {}, false},
                    ReplyCase{"one byte", {0xFF}, false},
                    // 2 and 3 bytes whose last two bytes are the checksum of what precedes them
                    ReplyCase{"two bytes", {0xFF, 0xFF}, false},
                    ReplyCase{"three bytes", {0x00, 0xBF, 0x40}, false},
                    ReplyCase{"shortest valid", {0x04, 0x2B, 0x43, 0x6F}, true},
                    ReplyCase{"exception shape", {0x04, 0xAB, 0x01, 0x8E, 0xF1}, true},
                    ReplyCase{"checksum bytes swapped", {0x04, 0xAB, 0x01, 0xF1, 0x8E}, false},
                    ReplyCase{"own probe echoed",
                              {0x04, 0x2B, 0xF6, 0x08, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x04, 0x42, 0x5A},
                              true},
                    ReplyCase{"probe with one bit flipped",
                              {0x04, 0x2B, 0xF6, 0x08, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01, 0x04, 0x42, 0x5A},
                              false},
                    ReplyCase{"two frames in one read",
                              {0x04, 0x2B, 0x43, 0x6F, 0x04, 0x2B, 0x43, 0x6F},
                              false}),
    case_name<ReplyCase>);

}  // namespace
