#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_files/flash_image.h"
#include "image_files/image_format.h"
#include "image_files/image_layout.h"
#include "image_files/text_lines.h"

// Reading a firmware image file into the image the device is sent. The
// readers fill everything but the image's name, which is the caller's.

// Reads `content` in the `forced` format or, without one, the format that
// `looks_like` says (what detect_image_format told of the content's head, once),
// and lays it out as `rules` say; a raw binary's content becomes the image
// itself. Text that is neither record format (`looks_like` none) is refused
// unless `forced`. False, with one line saying what is wrong (and where, for
// the record and ELF formats) in `error`; when the forced format does not
// read and the content looks like another, the line ends with what it looks like.
bool read_image_file(std::vector<uint8_t> content, std::optional<ImageFormat> forced,
                     std::optional<ImageFormat> looks_like, const LayoutRules& rules, FlashImage& out,
                     std::string& error);

// The same for content no one has looked at yet: its format is told here.
bool read_image_file(std::vector<uint8_t> content, std::optional<ImageFormat> forced, const LayoutRules& rules,
                     FlashImage& out, std::string& error);

// The same for a file that looks like the Intel HEX or S-records it is read
// as, read from `source` a piece at a time, each record placed as it comes, so
// that memory stays near the image's size.
bool read_record_file(ImageFormat format, ContentSource source, const LayoutRules& rules, FlashImage& out,
                      std::string& error);
