// What the device is and how its frames are laid out, said once for every
// part of the tool. Standard C++ only and nothing to link, so that the image
// files and the fuzz targets can take it without the rest of the protocol.
#pragma once

#include <cstdint>

// The line: 115200 baud, 8 data bits, even parity, 1 stop bit. A character
// on the wire is its start bit, 8 data bits, the parity bit and the stop bit.
constexpr int32_t LINE_SPEED = 115200;
constexpr int32_t BITS_PER_CHARACTER = 11;

// The device answers to this unit address, and takes its image from
// FLASH_BASE on, in blocks of BLOCK_SIZE bytes that it erases and writes one
// at a time.
constexpr uint8_t UNIT_ADDRESS = 4;
constexpr uint32_t FLASH_BASE = 0x08004000;
constexpr int32_t BLOCK_SIZE = 1024;
// Flash that no block has written reads as this byte: a blank board's.
constexpr uint8_t ERASED_BYTE = 0xFF;

// The whole blocks that hold `bytes` bytes: a padded image has this many.
template <typename Count>
constexpr Count blocks_for(Count bytes) {
    return (bytes + BLOCK_SIZE - 1) / BLOCK_SIZE;
}

// Every request and reply has the Modbus RTU shape: unit address, function
// code, sub-code, big-endian fields, then the CRC-16/MODBUS of all preceding
// bytes, low byte first.
constexpr uint8_t FUNCTION_CODE = 0x2B;
constexpr uint8_t SUBCODE_PROGRAM_BLOCK = 0xF5;
constexpr uint8_t SUBCODE_QUERY = 0xF6;
constexpr uint8_t SUBCODE_RESET = 0xF7;

// Where a frame keeps each field.
constexpr int32_t UNIT_AT = 0;
constexpr int32_t FUNCTION_AT = 1;
constexpr int32_t SUBCODE_AT = 2;
constexpr int32_t ADDRESS_AT = 3;       // 4 bytes: a query's and a block's address
constexpr int32_t LENGTH_AT = 7;        // a query's 4-byte length, a block's 2-byte length
constexpr int32_t BLOCK_DATA_AT = 9;    // a block's data
constexpr int32_t CHECKSUM_LENGTH = 2;  // at the frame's end
// The shortest frame is its unit address, function code and checksum.
constexpr int32_t SHORTEST_FRAME = FUNCTION_AT + 1 + CHECKSUM_LENGTH;

// The query (the link probe and the verify request) and the reset have fixed
// lengths; a program block frame is its data plus BLOCK_FRAME_OVERHEAD bytes
// of header and checksum.
constexpr int32_t QUERY_FRAME_LEN = LENGTH_AT + 4 + CHECKSUM_LENGTH;
constexpr int32_t RESET_FRAME_LEN = SUBCODE_AT + 1 + CHECKSUM_LENGTH;
constexpr int32_t BLOCK_FRAME_OVERHEAD = BLOCK_DATA_AT + CHECKSUM_LENGTH;

// A query for this many bytes is the link probe; any other length asks the
// device for the CRC of that much flash.
constexpr uint32_t PROBE_LENGTH = 4;

// A verify reply carries the device's CRC of the region in its bytes 11 and
// 12, high byte first; a valid reply shorter than this carries none.
constexpr int32_t VERIFY_CRC_AT = 11;
constexpr int32_t VERIFY_REPLY_MIN_LEN = VERIFY_CRC_AT + 2;

// A device that refuses a request answers with the function code with this
// bit set, then an exception code: a Modbus exception reply.
constexpr uint8_t EXCEPTION_FLAG = 0x80;
constexpr int32_t EXCEPTION_CODE_AT = 2;
constexpr uint8_t EXCEPTION_ILLEGAL_FUNCTION = 0x01;
constexpr uint8_t EXCEPTION_ILLEGAL_ADDRESS = 0x02;

// What an exception code says; code 0 stands for a refusal that carries none.
constexpr const char* exception_meaning(uint8_t code) {
    switch (code) {
    case 0x00:
        return "the reply carries no code";
    case EXCEPTION_ILLEGAL_FUNCTION:
        return "illegal function";
    case EXCEPTION_ILLEGAL_ADDRESS:
        return "illegal data address";
    case 0x03:
        return "illegal data value";
    case 0x04:
        return "server device failure";
    case 0x05:
        return "acknowledge";
    case 0x06:
        return "server device busy";
    case 0x08:
        return "memory parity error";
    case 0x0A:
        return "gateway path unavailable";
    case 0x0B:
        return "gateway target device failed to respond";
    default:
        return "not a code Modbus defines";
    }
}
