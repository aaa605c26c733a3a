// The simulated device keeps its own copy of the device's facts, so that it
// checks the tool instead of repeating it; the two copies must still agree.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/device_facts.h"
#include "protocol/frames.h"
#include "sim/device_frames.h"
#include "sim/line_pacer.h"
#include "sim/request_parser.h"

namespace {

// Casts the tool's int32_t lengths to size_t so each EXPECT_EQ compares values of one type with
// the sim's size_t facts.
constexpr size_t size_of(int32_t length) {
    return static_cast<size_t>(length);
}

// Every request the tool builds, as the simulated device takes it off the line.
std::vector<sim::Request> parsed(const uint8_t* frame, int32_t length) {
    // Fed one byte at a time, as a device would take them off the line; each push hands back the
    // requests that byte completed, often none.
    sim::RequestParser parser;
    std::vector<sim::Request> requests;
    // The length is what the encoder returned, so a zero or negative length feeds nothing and
    // yields no requests.
    for (int32_t i = 0; i < length; ++i) {
        for (sim::Request& request : parser.push(frame[i])) requests.push_back(request);
    }
    return requests;
}

// Every sim constant is set beside the tool's own; a change to either side alone fails here.
TEST(DeviceAgreement, SimulatedDeviceHasTheToolsFacts) {
    EXPECT_EQ(sim::FLASH_BASE, FLASH_BASE);
    EXPECT_EQ(sim::FUNCTION_CODE, FUNCTION_CODE);
    // The exception reply's code is the function code with the exception flag set, not a separate
    // fact.
    EXPECT_EQ(sim::EXCEPTION_FUNCTION_CODE, FUNCTION_CODE | EXCEPTION_FLAG);
    EXPECT_EQ(sim::SUBCODE_BLOCK, SUBCODE_PROGRAM_BLOCK);
    EXPECT_EQ(sim::SUBCODE_QUERY, SUBCODE_QUERY);
    EXPECT_EQ(sim::SUBCODE_RESET, SUBCODE_RESET);
    EXPECT_EQ(sim::EXCEPTION_ILLEGAL_FUNCTION, EXCEPTION_ILLEGAL_FUNCTION);
    EXPECT_EQ(sim::EXCEPTION_ILLEGAL_ADDRESS, EXCEPTION_ILLEGAL_ADDRESS);
    EXPECT_EQ(sim::QUERY_FRAME_LENGTH, size_of(QUERY_FRAME_LEN));
    EXPECT_EQ(sim::RESET_FRAME_LENGTH, size_of(RESET_FRAME_LEN));
    EXPECT_EQ(sim::BLOCK_FRAME_OVERHEAD, size_of(BLOCK_FRAME_OVERHEAD));
    EXPECT_EQ(sim::BLOCK_DATA_OFFSET, size_of(BLOCK_DATA_AT));
    EXPECT_EQ(sim::MAX_BLOCK_LENGTH, size_of(BLOCK_SIZE));
    EXPECT_EQ(sim::PROBE_LENGTH, PROBE_LENGTH);
    EXPECT_EQ(sim::VERIFY_CRC_OFFSET, size_of(VERIFY_CRC_AT));
    // The sim's reply length is the tool's minimum verify reply plus its checksum bytes.
    EXPECT_EQ(sim::VERIFY_REPLY_LENGTH, size_of(VERIFY_REPLY_MIN_LEN + CHECKSUM_LENGTH));
    // A second's worth of characters takes as many seconds as a character has bits.
    EXPECT_EQ(sim::wire_time(size_of(LINE_SPEED)), std::chrono::seconds(BITS_PER_CHARACTER));
}

// Each case encodes with the tool's own encoder and checks how the sim's parser reads it back.
TEST(DeviceAgreement, SimulatedDeviceTakesTheToolsFrames) {
    const std::vector<uint8_t> data(size_of(BLOCK_SIZE), 0x5A);
    // One block past the flash base, where the whole-block case writes.
    const uint32_t second_block = FLASH_BASE + BLOCK_SIZE;
    const struct {
        const char* what;
        int32_t (*encode)(uint8_t* frame, const uint8_t* data);
        sim::RequestKind kind;
        uint32_t address;
    } cases[] = {
        {"probe", [](uint8_t* frame, const uint8_t*) { return encode_query_frame(frame, UNIT_ADDRESS, FLASH_BASE, PROBE_LENGTH); },
         sim::RequestKind::PROBE, FLASH_BASE},
        {"verify",
         [](uint8_t* frame, const uint8_t*) { return encode_query_frame(frame, UNIT_ADDRESS, FLASH_BASE, 8 * BLOCK_SIZE); },
         sim::RequestKind::VERIFY, FLASH_BASE},
        {"whole block",
         [](uint8_t* frame, const uint8_t* block) {
             return encode_block_frame(frame, UNIT_ADDRESS, FLASH_BASE + BLOCK_SIZE, block, BLOCK_SIZE);
         },
         sim::RequestKind::BLOCK, second_block},
        {"reset", [](uint8_t* frame, const uint8_t*) { return encode_reset_frame(frame, UNIT_ADDRESS); },
         sim::RequestKind::RESET, 0},
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(request.what);
        // Sized for the largest frame, a full block plus its overhead, so every encoder fits.
        std::vector<uint8_t> frame(size_of(BLOCK_SIZE + BLOCK_FRAME_OVERHEAD));
        const std::vector<sim::Request> taken = parsed(frame.data(), request.encode(frame.data(), data.data()));
        // Exactly one request: nothing split into two and no bytes left over as a second.
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].kind, request.kind);
        EXPECT_EQ(taken[0].unit(), UNIT_ADDRESS);
        // A reset frame carries no address, so only its kind and unit are compared.
        if (request.kind != sim::RequestKind::RESET) {
            EXPECT_EQ(taken[0].address(), request.address);
        }
    }
}

}  // namespace
