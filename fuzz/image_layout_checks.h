// Checks shared by the image file fuzz targets: what a parser read, laid out,
// must be exactly its segments on erased flash, and a refusal must have a
// reason that holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "image_files/image_file.h"
#include "image_files/image_layout.h"
#include "protocol/device_facts.h"

// Small enough that the byte-by-byte checks stay fast.
constexpr size_t FUZZ_LARGEST = 64 * 1024;
// The largest image on the whole path from file to image, from the device's flash base.
constexpr size_t DEVICE_LARGEST = 1024 * 1024;

inline void require_one_line(const std::string& error) {
    require(!error.empty() && error.find('\n') == std::string::npos && error.back() != '.',
            "a refusal is one line without a full stop");
}

// Whether the segments fit [base, base + largest) without overlapping, by a
// byte map of the range: the layout must refuse exactly when they do not.
inline bool segments_fit(const std::vector<ImageSegment>& segments, uint32_t base, std::vector<uint8_t>& covered) {
    covered.assign(FUZZ_LARGEST, 0);
    for (const ImageSegment& segment : segments) {
        if (segment.address < base || segment.address - base > FUZZ_LARGEST ||
            segment.bytes.size() > FUZZ_LARGEST - (segment.address - base)) {
            return false;
        }
        for (size_t i = 0; i < segment.bytes.size(); ++i) {
            if (covered[segment.address - base + i]++ != 0) {
                return false;
            }
        }
    }
    return true;
}

// Lays the segments out from the block below the lowest of them, so that
// most successful parses reach the layout, and checks the image against them.
inline void check_layout(const std::vector<ImageSegment>& segments) {
    uint64_t lowest = std::numeric_limits<uint64_t>::max();
    size_t data_bytes = 0;
    for (const ImageSegment& segment : segments) {
        require(!segment.bytes.empty(), "a parser gives no empty segments");
        lowest = std::min(lowest, segment.address);
        data_bytes += segment.bytes.size();
    }
    if (data_bytes == 0 || lowest > std::numeric_limits<uint32_t>::max()) {
        return;
    }
    const uint32_t base = static_cast<uint32_t>(lowest - lowest % FLASH_BLOCK_SIZE);
    if (base > std::numeric_limits<uint32_t>::max() - FUZZ_LARGEST) {
        return;  // the layout caps the range below 4 GiB, the byte map does not
    }
    std::vector<uint8_t> covered;
    const bool fits = segments_fit(segments, base, covered);

    FlashImage image;
    std::string error;
    const bool laid_out = lay_out_image(segments, LayoutRules{base, FUZZ_LARGEST, std::nullopt, true}, image, error);
    require(laid_out == fits, "the layout refuses exactly the segments that stray or overlap");
    if (!laid_out) {
        require_one_line(error);
        return;
    }
    const size_t used = image.data_end - base;
    require(image.data_start == lowest, "the data starts at the lowest segment");
    require(image.blocks.size() % FLASH_BLOCK_SIZE == 0 && image.blocks.size() >= used &&
                image.blocks.size() - used < FLASH_BLOCK_SIZE,
            "the image ends in the block of its last data byte");
    require(image.data_bytes == data_bytes, "the data bytes are the segments' bytes");
    for (const ImageSegment& segment : segments) {
        require(std::equal(segment.bytes.begin(), segment.bytes.end(),
                           image.blocks.begin() + static_cast<std::ptrdiff_t>(segment.address - base)),
                "every segment's bytes lie at its address");
    }
    size_t gaps = 0;
    for (size_t i = 0; i < image.blocks.size(); ++i) {
        if (covered[i] == 0) {
            require(image.blocks[i] == ERASED_BYTE, "bytes that no segment covers are erased flash");
            if (i < used && i > 0 && covered[i - 1] != 0) {
                ++gaps;
            }
        }
    }
    require(used > 0 && covered[used - 1] != 0, "the end address follows the last data byte");
    require(image.gaps_filled == gaps, "the gaps counted are the holes between the data");
}

// The record formats as dfut-cli reads a file: in pieces of a few bytes,
// which cut lines anywhere. The same image, or the same refusal, as whole.
inline void check_read_in_pieces(const std::vector<uint8_t>& content, ImageFormat format, const LayoutRules& rules,
                                 bool whole_read, const FlashImage& whole, const std::string& whole_error) {
    const size_t piece = 1 + content.size() % 7;
    size_t at = 0;
    FlashImage file;
    std::string error;
    const bool read = read_record_file(
        format,
        [&](uint8_t* into, size_t room) {
            const size_t count = std::min({piece, room, content.size() - at});
            std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(at), count, into);
            at += count;
            return count;
        },
        rules, file, error);
    require(read == whole_read && error == whole_error, "a file read in pieces is refused as read whole");
    require(!read || file.blocks == whole.blocks, "a file read in pieces gives the image read whole");
}

// The whole path, as the program takes it, with the device's flash.
inline void check_read_as(const std::vector<uint8_t>& content, ImageFormat format) {
    const LayoutRules rules{FLASH_BASE, DEVICE_LARGEST, std::nullopt, false};
    FlashImage file;
    std::string error;
    const bool read = read_image_file(content, format, rules, file, error);
    // dfut-cli reads in pieces the record files that look like what they are read as.
    if (format != ImageFormat::ELF && detect_image_format(content) == format) {
        check_read_in_pieces(content, format, rules, read, file, error);
    }
    if (!read) {
        require_one_line(error);
        return;
    }
    require(file.format == format, "the format asked for is the format read");
    require(file.blocks.size() % FLASH_BLOCK_SIZE == 0 && file.blocks.size() <= DEVICE_LARGEST,
            "a read image is whole blocks within the largest size");
}
