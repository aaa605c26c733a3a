#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image_files/image_format.h"
#include "protocol/device_facts.h"

// The device's block as a byte count: an image is laid out in whole blocks.
constexpr size_t FLASH_BLOCK_SIZE = BLOCK_SIZE;

// A firmware image as the device is to hold it, read once from its file (or
// from the image the program carries) and laid out once: what every run,
// its lines and its results say of the image, and the blocks they send.
struct FlashImage {
    std::string name;    // for people: the file's name, "standard input", "the carried image"
    ImageFormat format;  // the carried image is a raw binary
    // What the reader has to say about how it read the file, for the user:
    // empty, or e.g. that an ELF file without section headers went by its
    // segments.
    std::string note;
    uint32_t flash_base;  // where the blocks begin on the device
    uint32_t data_start;  // the address of the file's first data byte; above flash_base: a leading gap
    uint32_t data_end;    // one past its last data byte
    size_t data_bytes;    // bytes that came from the file
    size_t gaps_filled;   // holes between the data; not before its first byte, not the last block's tail
    // From flash_base on, in whole blocks, every byte no data covers filled:
    // what the device is sent.
    std::vector<uint8_t> blocks;
    uint16_t crc;  // CRC-16/MODBUS of the blocks: what the device reports once it holds them
};

// Makes `bytes` (from the image's flash base on) its blocks, filled with
// `fill` to whole blocks, and their CRC its CRC: an image is padded here only.
void take_blocks(FlashImage& image, std::vector<uint8_t> bytes, uint8_t fill);

// The bytes from the flash base to the end of the data.
size_t span_bytes(const FlashImage& image);

// What the image holds, for the line that tells the user which image goes
// out: "raw binary, 6912 bytes of data", or for a file with addresses its own
// first and last address, its data, the holes filled between it and the space
// erased before it: "Intel HEX, 0x08004100-0x08005aff, 6656 bytes of data,
// 1 gap filled, 0x08004000-0x080040ff erased before the data".
std::string describe_flash_image(const FlashImage& image);
