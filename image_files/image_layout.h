#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image_files/flash_image.h"
#include "image_files/image_segment.h"
#include "protocol/device_facts.h"

// Erased flash (ERASED_BYTE) is the usual fill of a file with addresses.
// The fill of a raw binary's last block, as the carried image has always had.
constexpr uint8_t ZERO_FILL = 0x00;

// An image whose blocks exceed both this and SPARSE_RATIO times its data is
// taken for a mistake (a stray record far from the rest) unless allowed:
// every block costs about 0.1 s on the line, and a megabyte of blocks holds
// the ordinary gaps, such as settings kept at the end of a 1 MiB flash.
constexpr size_t SPARSE_FLOOR_BYTES = 1024 * 1024;
constexpr size_t SPARSE_RATIO = 4;

// How a file's data becomes the image the device is sent.
struct LayoutRules {
    uint32_t flash_base;   // where the image begins
    size_t largest_bytes;  // how far from flash_base data may reach
    // For every byte no data covers (gaps and the last block's tail); none:
    // the format's own, ZERO_FILL for a raw binary, ERASED_BYTE for the others.
    std::optional<uint8_t> fill;
    bool allow_sparse;     // send an image far larger than its data
};

// The address an image starting at flash_base may not reach: flash_base plus
// largest_bytes, and never beyond 32-bit addresses.
uint64_t largest_image_end(uint32_t flash_base, size_t largest_bytes);

// Data already placed, joined where pieces meet end to end, so that a file
// written in order keeps one entry per run of data, not one per record.
struct PlacedRun {
    uint64_t end;              // one past its last byte
    std::string first_origin;  // of the segment that began it
    std::string last_origin;   // of the segment that ended it
};

// An image being laid out while a parser reads its segments, in file order,
// so that a file is never held whole beside its image. Past a small image the
// bytes grow within room reserved for the largest, so that a large image is
// never copied as it grows; only what the data reaches is ever touched.
struct ImagePlacement {
    LayoutRules rules;
    uint64_t limit;                      // largest_image_end of the rules
    uint8_t fill;                        // the rules' fill or ERASED_BYTE
    std::vector<uint8_t> bytes;          // from the flash base to the furthest data so far
    std::map<uint64_t, PlacedRun> runs;  // by first address
    size_t data_bytes;
    std::string fault;  // the first segment refused and why; nothing more is placed after it
};

ImagePlacement start_placement(const LayoutRules& rules);

// Places one segment, or records in `fault` why it cannot be: it lies below
// the base, reaches past the largest image, or overlaps data placed before
// (naming both). Empty segments are skipped.
void place_segment(ImagePlacement& placement, const ImageSegment& segment);

// The image's layout (its flash base, data, gaps, blocks filled to whole
// blocks and their CRC; its name, format and note are the reader's); false
// with the reason in `error` for a fault while placing, no data at all, or an
// image far larger than its data (see SPARSE_FLOOR_BYTES) that the rules do
// not allow.
bool finish_placement(ImagePlacement& placement, FlashImage& out, std::string& error);

// The segments of a whole parse, placed in order and finished.
bool lay_out_image(const std::vector<ImageSegment>& segments, const LayoutRules& rules, FlashImage& out,
                   std::string& error);
