#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_files/image_format.h"
#include "image_files/image_layout.h"
#include "image_files/text_lines.h"

// A firmware image file as read for writing to the device.
struct ImageFile {
    ImageFormat format;
    // From the flash base on, in whole blocks: a raw binary's bytes as they
    // are, the other formats' data at its addresses; filled as the rules say.
    LaidOutImage image;
    // What the reader has to say about how it read the file, for the user:
    // empty, or e.g. that an ELF file without section headers went by its
    // segments.
    std::string note;
};

// Reads `content` in the `forced` format, or the one it looks like, and lays
// it out as `rules` say; a raw binary's content becomes the image itself.
// Text that is neither record format is refused unless `forced`. False, with
// one line saying what is wrong (and where, for the record and ELF formats)
// in `error`; when the forced format does not read and the content looks like
// another, the line ends with what it looks like.
bool read_image_file(std::vector<uint8_t> content, std::optional<ImageFormat> forced, const LayoutRules& rules,
                     ImageFile& out, std::string& error);

// The same for a file that looks like the Intel HEX or S-records it is read
// as, read from `source` a piece at a time, each record placed as it comes, so
// that memory stays near the image's size.
bool read_record_file(ImageFormat format, ContentSource source, const LayoutRules& rules, ImageFile& out,
                      std::string& error);

// The line that tells the user which image goes out: "raw binary, 6912 bytes
// of data", or for a file with addresses its own first and last address, its
// data, the holes filled between it and the space erased before it:
// "Intel HEX, 0x08004100-0x08005aff, 6656 bytes of data, 1 gap filled,
// 0x08004000-0x080040ff erased before the data".
std::string describe_image_file(const ImageFile& file, uint32_t flash_base);
