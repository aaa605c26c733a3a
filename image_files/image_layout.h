#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image_files/image_segment.h"

// The device erases and writes its flash in blocks of this size.
constexpr size_t FLASH_BLOCK_SIZE = 1024;
// What erased flash reads as: the filling of every byte no file put there.
constexpr uint8_t ERASED_BYTE = 0xFF;

// An image ready to write from the flash base on.
struct LaidOutImage {
    std::vector<uint8_t> bytes;  // from first_address on
    uint32_t first_address;      // the address of bytes[0]: the flash base
    uint32_t end_address;        // one past the last data byte; the bytes run on to the end of its block
    size_t data_bytes;           // bytes that came from the file
    size_t gaps_filled;          // holes before and between the data, not the last block's tail
};

// The address an image starting at flash_base may not reach: flash_base plus
// largest_bytes, and never beyond 32-bit addresses.
uint64_t largest_image_end(uint32_t flash_base, size_t largest_bytes);

// Places the segments into one image starting at flash_base, filling what no
// segment covers with ERASED_BYTE up to the end of the last data's block.
// Refused, naming the segment's origin and the addresses: a segment below the
// base, one reaching past largest_image_end, two that overlap, and segments
// holding no data at all. Segments that meet end to end simply join. Nothing
// is allocated before every segment is known to fit, so that hostile
// addresses cost no memory.
bool lay_out_image(std::vector<ImageSegment> segments, uint32_t flash_base, size_t largest_bytes,
                   LaidOutImage& out, std::string& error);
