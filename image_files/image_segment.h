#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A run of bytes that an image file places at an address, as its parser read
// it. Addresses are 64-bit because ELF64 files may name any; the layout
// refuses those outside the flash.
struct ImageSegment {
    uint64_t address;
    std::vector<uint8_t> bytes;
    std::string origin;  // where it came from, for messages: "line 12", "program header 2"
};

// Takes each segment as a parser reads it, in file order.
using SegmentSink = std::function<void(ImageSegment segment)>;

// A sink that keeps every segment in `segments`.
inline SegmentSink collect_into(std::vector<ImageSegment>& segments) {
    return [&segments](ImageSegment segment) { segments.push_back(std::move(segment)); };
}
