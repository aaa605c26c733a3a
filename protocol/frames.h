#pragma once

#include <cstdint>

// Request frames have the Modbus RTU shape: unit address, function code 0x2B, a
// sub-code, big-endian fields, and the CRC-16/MODBUS of all preceding bytes
// stored low byte first. Builders write at the start of `frame`, touch no byte
// beyond the frame and return its length; they know nothing of the job that
// holds the buffer.
constexpr uint8_t FUNCTION_CODE = 0x2B;
constexpr uint8_t SUBCODE_PROGRAM_BLOCK = 0xF5;
constexpr uint8_t SUBCODE_QUERY = 0xF6;
constexpr uint8_t SUBCODE_RESET = 0xF7;
// A device that refuses a request answers with the function code with this
// bit set, then an exception code: a Modbus exception reply.
constexpr uint8_t EXCEPTION_FLAG = 0x80;

// A program block frame is its data plus this many bytes of header and checksum.
constexpr int32_t BLOCK_FRAME_OVERHEAD = 11;

// The checksum of the first frame_len - 2 bytes of `frame`; 0xFFFF when
// frame_len is 2 or less.
uint16_t checksum_of_frame(const uint8_t* frame, int32_t frame_len);

// The 13-byte query: the link probe and the verify request.
int32_t encode_query_frame(uint8_t* frame, uint8_t unit, uint32_t address, uint32_t length);

// The program block frame carrying `length` bytes of `data` to `address`; its
// length field holds the low 16 bits of `length`. The frame is length + 11
// bytes long: the caller provides that much room.
int32_t encode_block_frame(uint8_t* frame, uint8_t unit, uint32_t address, const uint8_t* data, int32_t length);

// The 5-byte reset frame.
int32_t encode_reset_frame(uint8_t* frame, uint8_t unit);

// A reply is accepted on its length (at least 4 bytes) and its checksum alone.
bool is_valid_reply(const uint8_t* frame, int32_t frame_len);

// A verify reply carries the device's CRC of the region in its bytes 11 and
// 12, high byte first; a valid reply shorter than this carries none.
constexpr int32_t VERIFY_REPLY_MIN_LEN = 13;

// The device's CRC in a verify reply of at least VERIFY_REPLY_MIN_LEN bytes.
uint16_t device_crc_in_reply(const uint8_t* frame);
