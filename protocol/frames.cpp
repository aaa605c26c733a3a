/*
 * Builds the requests sent to the device and checks its replies. Each encoder writes the
 * three-byte header and its big-endian fields; finish_frame then stores the CRC-16/MODBUS of every
 * earlier byte, low byte first, and returns the total length. is_valid_reply works out the same
 * checksum over a received frame and compares it with the stored one. device_crc_in_reply reads a
 * verify reply's CRC, and its caller must check the length first.
 */
#include "protocol/frames.h"

#include <cstring>

#include "protocol/crc16_modbus.h"

namespace {

// Stores the value most significant byte first: 0x08004000 becomes 08 00 40 00.
void put_be32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

void put_header(uint8_t* frame, uint8_t unit, uint8_t subcode) {
    frame[UNIT_AT] = unit;
    frame[FUNCTION_AT] = FUNCTION_CODE;
    frame[SUBCODE_AT] = subcode;
}

// Stores the checksum of everything before it in the frame's last two bytes.
int32_t finish_frame(uint8_t* frame, int32_t total_length) {
    const uint16_t checksum = checksum_of_frame(frame, total_length);
    // Stores the checksum low byte first, so a checksum of 0x1234 ends the frame with 34 12.
    frame[total_length - 2] = static_cast<uint8_t>(checksum);
    frame[total_length - 1] = static_cast<uint8_t>(checksum >> 8);
    return total_length;
}

}  // namespace

uint16_t checksum_of_frame(const uint8_t* frame, int32_t frame_len) {
    return crc16_modbus(frame, frame_len - 2);
}

int32_t encode_query_frame(uint8_t* frame, uint8_t unit, uint32_t address, uint32_t length) {
    put_header(frame, unit, SUBCODE_QUERY);
    put_be32(frame + ADDRESS_AT, address);
    put_be32(frame + LENGTH_AT, length);
    return finish_frame(frame, QUERY_FRAME_LEN);
}

int32_t encode_block_frame(uint8_t* frame, uint8_t unit, uint32_t address, const uint8_t* data, int32_t length) {
    put_header(frame, unit, SUBCODE_PROGRAM_BLOCK);
    put_be32(frame + ADDRESS_AT, address);
    // Only the low 16 bits fit in this field: a length of 1024 is stored as 04 00.
    frame[LENGTH_AT] = static_cast<uint8_t>(length >> 8);
    frame[LENGTH_AT + 1] = static_cast<uint8_t>(length);
    std::memcpy(frame + BLOCK_DATA_AT, data, static_cast<size_t>(length));
    return finish_frame(frame, length + BLOCK_FRAME_OVERHEAD);
}

int32_t encode_reset_frame(uint8_t* frame, uint8_t unit) {
    put_header(frame, unit, SUBCODE_RESET);
    return finish_frame(frame, RESET_FRAME_LEN);
}

bool is_valid_reply(const uint8_t* frame, int32_t frame_len) {
    if (frame_len < SHORTEST_FRAME) {
        return false;
    }
    // Reassembled low byte first, the order finish_frame writes.
    const uint16_t received = static_cast<uint16_t>(frame[frame_len - 2] | (frame[frame_len - 1] << 8));
    return checksum_of_frame(frame, frame_len) == received;
}

uint16_t device_crc_in_reply(const uint8_t* frame) {
    // Read high byte first, unlike the frame checksum: bytes AB CD give 0xABCD.
    return static_cast<uint16_t>(frame[VERIFY_CRC_AT] << 8 | frame[VERIFY_CRC_AT + 1]);
}
