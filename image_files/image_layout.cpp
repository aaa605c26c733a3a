#include "image_files/image_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "image_files/hex_text.h"

namespace {

constexpr uint64_t ADDRESS_SPACE_END = std::numeric_limits<uint32_t>::max();

// One past the segment's last byte; saturated, since an ELF64 file may place
// a segment where its end would wrap around.
uint64_t end_of(const ImageSegment& segment) {
    const uint64_t room = std::numeric_limits<uint64_t>::max() - segment.address;
    return segment.bytes.size() > room ? std::numeric_limits<uint64_t>::max() : segment.address + segment.bytes.size();
}

// "0x08004000-0x0800400f": the first and the last byte.
std::string address_range(const ImageSegment& segment) {
    return hex_address(segment.address) + "-" + hex_address(end_of(segment) - 1);
}

// Refuses the first segment in file order that lies outside [flash_base, limit).
bool check_bounds(const std::vector<ImageSegment>& segments, uint32_t flash_base, uint64_t limit,
                  std::string& error) {
    for (const ImageSegment& segment : segments) {
        if (segment.address < flash_base) {
            error = segment.origin + ": data starts at " + hex_address(segment.address) +
                    ", below the device's flash base " + hex_address(flash_base);
            return false;
        }
        if (end_of(segment) > limit) {
            error = segment.origin + ": data at " + address_range(segment) +
                    " reaches past the largest image's last address " + hex_address(limit - 1);
            return false;
        }
    }
    return true;
}

}  // namespace

uint64_t largest_image_end(uint32_t flash_base, size_t largest_bytes) {
    const uint64_t room = ADDRESS_SPACE_END - flash_base;
    return flash_base + std::min<uint64_t>(largest_bytes, room);
}

bool lay_out_image(std::vector<ImageSegment> segments, uint32_t flash_base, size_t largest_bytes,
                   LaidOutImage& out, std::string& error) {
    segments.erase(std::remove_if(segments.begin(), segments.end(),
                                  [](const ImageSegment& segment) { return segment.bytes.empty(); }),
                   segments.end());
    if (segments.empty()) {
        error = "the file holds no data";
        return false;
    }
    if (!check_bounds(segments, flash_base, largest_image_end(flash_base, largest_bytes), error)) {
        return false;
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const ImageSegment& a, const ImageSegment& b) { return a.address < b.address; });

    // Sorted and so far without overlap, each segment can only overlap the one before.
    size_t gaps = 0;
    size_t data_bytes = 0;
    uint64_t covered_to = flash_base;
    for (size_t i = 0; i < segments.size(); ++i) {
        const ImageSegment& segment = segments[i];
        if (i > 0 && segment.address < covered_to) {
            const ImageSegment& before = segments[i - 1];
            error = segment.origin + ": data at " + address_range(segment) + " overlaps " + before.origin + " at " +
                    address_range(before);
            return false;
        }
        if (segment.address > covered_to) {
            ++gaps;
        }
        covered_to = end_of(segment);
        data_bytes += segment.bytes.size();
    }

    const uint64_t used = covered_to - flash_base;
    const uint64_t whole_blocks = (used + FLASH_BLOCK_SIZE - 1) / FLASH_BLOCK_SIZE * FLASH_BLOCK_SIZE;
    out.bytes.assign(static_cast<size_t>(whole_blocks), ERASED_BYTE);
    for (const ImageSegment& segment : segments) {
        std::memcpy(out.bytes.data() + (segment.address - flash_base), segment.bytes.data(), segment.bytes.size());
    }
    out.first_address = flash_base;
    out.end_address = static_cast<uint32_t>(covered_to);
    out.data_bytes = data_bytes;
    out.gaps_filled = gaps;
    return true;
}
