#pragma once

#include <cstdint>

#include "protocol/device_facts.h"

// Builders write a request at the start of `frame`, touch no byte beyond the
// frame and return its length; they know nothing of the job that holds the
// buffer.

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

// The device's CRC in a verify reply of at least VERIFY_REPLY_MIN_LEN bytes.
uint16_t device_crc_in_reply(const uint8_t* frame);
