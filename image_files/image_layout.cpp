#include "image_files/image_layout.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "image_files/hex_text.h"

namespace {

constexpr uint64_t ADDRESS_SPACE_END = std::numeric_limits<uint32_t>::max();
constexpr size_t MIB = 1024 * 1024;
// Up to this size the bytes grow as vectors do; copying them costs little.
constexpr size_t SMALL_IMAGE_BYTES = MIB;

// One past the segment's last byte; saturated, since an ELF64 file may place
// a segment where its end would wrap around.
uint64_t end_of(const ImageSegment& segment) {
    const uint64_t room = std::numeric_limits<uint64_t>::max() - segment.address;
    return segment.bytes.size() > room ? std::numeric_limits<uint64_t>::max() : segment.address + segment.bytes.size();
}

// "0x08004000-0x0800400f": the first and the last byte.
std::string address_range(uint64_t start, uint64_t end) {
    return hex_address(start) + "-" + hex_address(end - 1);
}

// The segment's fault when it lies outside [flash_base, limit); nothing when it fits.
std::string bounds_fault(const ImageSegment& segment, uint32_t flash_base, uint64_t limit) {
    if (segment.address < flash_base) {
        return segment.origin + ": data starts at " + hex_address(segment.address) +
               ", below the device's flash base " + hex_address(flash_base);
    }
    if (end_of(segment) > limit) {
        return segment.origin + ": data at " + address_range(segment.address, end_of(segment)) +
               " reaches past the largest image's last address " + hex_address(limit - 1);
    }
    return "";
}

// "line 2", or for data that several segments placed end to end "line 2 to line 9".
std::string origins_of(const PlacedRun& run) {
    return run.first_origin == run.last_origin ? run.first_origin : run.first_origin + " to " + run.last_origin;
}

std::string overlap_fault(const ImageSegment& segment, uint64_t run_start, const PlacedRun& run) {
    return segment.origin + ": data at " + address_range(segment.address, end_of(segment)) + " overlaps " +
           origins_of(run) + " at " + address_range(run_start, run.end);
}

// Adds [start, end) to the runs, joining the runs it meets; the caller has
// made sure that it overlaps none.
void add_run(std::map<uint64_t, PlacedRun>& runs, uint64_t start, uint64_t end, const std::string& origin) {
    const auto after = runs.lower_bound(end);
    const bool joins_after = after != runs.end() && after->first == end;
    auto before = runs.lower_bound(start);
    const bool joins_before = before != runs.begin() && std::prev(before)->second.end == start;
    if (joins_before) {
        --before;
        before->second.end = end;
        before->second.last_origin = origin;
    } else {
        before = runs.emplace(start, PlacedRun{end, origin, origin}).first;
    }
    if (joins_after) {
        before->second.end = after->second.end;
        before->second.last_origin = after->second.last_origin;
        runs.erase(after);
    }
}

}  // namespace

uint64_t largest_image_end(uint32_t flash_base, size_t largest_bytes) {
    const uint64_t room = ADDRESS_SPACE_END - flash_base;
    return flash_base + std::min<uint64_t>(largest_bytes, room);
}

ImagePlacement start_placement(const LayoutRules& rules) {
    return ImagePlacement{rules, largest_image_end(rules.flash_base, rules.largest_bytes),
                          rules.fill.value_or(ERASED_BYTE), {}, {}, 0, {}};
}

void place_segment(ImagePlacement& placement, const ImageSegment& segment) {
    if (!placement.fault.empty() || segment.bytes.empty()) {
        return;
    }
    placement.fault = bounds_fault(segment, placement.rules.flash_base, placement.limit);
    if (!placement.fault.empty()) {
        return;
    }
    const uint64_t start = segment.address;
    const uint64_t end = end_of(segment);
    // The one run that may hold `start` begins at or before it; any other
    // overlapped run begins inside the segment.
    auto next = placement.runs.upper_bound(start);
    if (next != placement.runs.begin() && std::prev(next)->second.end > start) {
        --next;
    }
    if (next != placement.runs.end() && next->first < end) {
        placement.fault = overlap_fault(segment, next->first, next->second);
        return;
    }
    add_run(placement.runs, start, end, segment.origin);

    const size_t offset = static_cast<size_t>(start - placement.rules.flash_base);
    const size_t reach = static_cast<size_t>(end - placement.rules.flash_base);
    if (reach > placement.bytes.size()) {
        if (reach > placement.bytes.capacity() && reach > SMALL_IMAGE_BYTES) {
            // Room for the largest image at once: the bytes never move again,
            // and the room they do not reach is never touched.
            placement.bytes.reserve(static_cast<size_t>(placement.limit - placement.rules.flash_base));
        }
        placement.bytes.resize(reach, placement.fill);
    }
    std::memcpy(placement.bytes.data() + offset, segment.bytes.data(), segment.bytes.size());
    placement.data_bytes += segment.bytes.size();
}

bool finish_placement(ImagePlacement& placement, FlashImage& out, std::string& error) {
    if (!placement.fault.empty()) {
        error = placement.fault;
        return false;
    }
    if (placement.runs.empty()) {
        error = "the file holds no data";
        return false;
    }
    const uint64_t data_start = placement.runs.begin()->first;
    const uint64_t data_end = placement.runs.rbegin()->second.end;
    const size_t used = placement.bytes.size();
    const size_t sent = blocks_for(used) * FLASH_BLOCK_SIZE;
    if (!placement.rules.allow_sparse && sent > SPARSE_FLOOR_BYTES && sent / SPARSE_RATIO > placement.data_bytes) {
        error = "only " + std::to_string(placement.data_bytes) + " bytes of data at " +
                address_range(data_start, data_end) + ", but " + std::to_string(sent) + " bytes to send from " +
                hex_address(placement.rules.flash_base) + " (more than " + std::to_string(SPARSE_FLOOR_BYTES / MIB) +
                " MiB and " + std::to_string(SPARSE_RATIO) + " times the data); --allow-sparse sends it";
        return false;
    }
    out.flash_base = placement.rules.flash_base;
    out.data_start = static_cast<uint32_t>(data_start);
    out.data_end = static_cast<uint32_t>(data_end);
    out.data_bytes = placement.data_bytes;
    out.gaps_filled = placement.runs.size() - 1;
    take_blocks(out, std::move(placement.bytes), placement.fill);
    return true;
}

bool lay_out_image(const std::vector<ImageSegment>& segments, const LayoutRules& rules, FlashImage& out,
                   std::string& error) {
    ImagePlacement placement = start_placement(rules);
    for (const ImageSegment& segment : segments) {
        place_segment(placement, segment);
    }
    return finish_placement(placement, out, error);
}
