#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The kinds of firmware image file that build tools write.
enum class ImageFormat { BIN, HEX, SREC, ELF };

// The word that names the format on the command line: "bin", "hex", "srec", "elf".
const char* format_word(ImageFormat format);

// The format's name for people: "raw binary", "Intel HEX", "S-records", "ELF".
const char* format_name(ImageFormat format);

// The format a --format word names; nothing for any other word.
std::optional<ImageFormat> parse_format_word(const std::string& word);

// The format the content looks like. ELF by its magic number. A text file is
// told by its first non-blank line alone: one starting with ':' is Intel HEX,
// one starting with 'S' and a digit is S-records, so that a file of records
// with a broken line further on is still read as records and refused with the
// line, never sent as raw bytes. "Text" here means that first line holds only
// printable ASCII and tabs; a raw binary's first bytes practically never do.
// Anything else is raw binary.
ImageFormat detect_image_format(const std::vector<uint8_t>& content);
