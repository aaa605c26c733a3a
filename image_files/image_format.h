#pragma once

#include <cstddef>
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

// How much of a file's start tells whether it is text.
constexpr size_t FORMAT_HEAD_BYTES = 4096;

// The format the content looks like. ELF by its magic number. A text file is
// told by its first non-blank line alone (read as the record parsers read
// lines: byte-order mark, leading blanks and any line ends allowed): one
// starting with ':' is Intel HEX, one starting with 'S' or 's' and a digit is
// S-records, so that a file of records with a broken line further on is still
// read as records and refused with the line, never sent as raw bytes. That
// line must hold only printable ASCII and tabs; a raw binary's first bytes
// practically never do.
// Nothing when the content is text but neither: the first FORMAT_HEAD_BYTES
// are UTF-8 (or UTF-16 after its byte-order mark) of printable characters and
// white space, without NUL or other control bytes; a firmware's vector table
// and code have those within their first bytes. Such a file is not sent
// unless the user says it is a raw binary. Anything else is a raw binary.
std::optional<ImageFormat> detect_image_format(const std::vector<uint8_t>& content);

// Why content that detect_image_format finds to be text of neither record
// format is not taken as an image, with what to do if it is one:
// "line 1 is text, but neither an Intel HEX record (':') nor an S-record ('S'
// and a digit); --format bin sends the file as it is".
std::string text_of_neither_format(const std::vector<uint8_t>& content);

// What content that detect_image_format told `looks_like` looks like, for
// messages when another format was asked for: "Intel HEX", "S-records",
// "ELF", "a raw binary", "plain text", "UTF-16 text".
std::string what_content_looks_like(const std::vector<uint8_t>& content, std::optional<ImageFormat> looks_like);
