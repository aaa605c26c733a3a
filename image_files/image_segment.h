#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A run of bytes that an image file places at an address, as its parser read
// it. Addresses are 64-bit because ELF64 files may name any; the layout
// refuses those outside the flash.
struct ImageSegment {
    uint64_t address;
    std::vector<uint8_t> bytes;
    std::string origin;  // where it came from, for messages: "line 12", "program header 2"
};
