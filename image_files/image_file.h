#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_files/image_format.h"
#include "image_files/image_layout.h"

// A firmware image file as read for writing to the device.
struct ImageFile {
    ImageFormat format;
    // For raw binaries the file's bytes as they are, at the flash base: the
    // caller pads them as it always has. For the other formats the laid-out
    // image, erased-flash filled to whole blocks.
    LaidOutImage image;
    // What the reader has to say about how it read the file, for the user:
    // empty, or e.g. that an ELF file without section headers went by its
    // segments.
    std::string note;
};

// Reads `content` in the `forced` format, or the one it looks like, and lays
// it out from flash_base, no larger than largest_bytes. Text that is neither
// record format is refused unless `forced`. False, with one line saying what
// is wrong (and where, for the record and ELF formats) in `error`; when the
// forced format does not read and the content looks like another, the line
// ends with what it looks like.
bool read_image_file(const std::vector<uint8_t>& content, std::optional<ImageFormat> forced, uint32_t flash_base,
                     size_t largest_bytes, ImageFile& out, std::string& error);

// The line that tells the user which image goes out:
// "Intel HEX, 0x08004000-0x08005b00, 6912 bytes of data, 1 gap filled", or for
// a raw binary "raw binary, 6912 bytes".
std::string describe_image_file(const ImageFile& file);
