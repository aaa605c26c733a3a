#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_files/image_format.h"

// Reading an image file whole, never more of it than its format may need.

// The largest image dfut-cli sends: far beyond any device's flash, and well
// inside the 32-bit addresses of the frames.
constexpr size_t LARGEST_IMAGE_BYTES = 64 * 1024 * 1024;

// The largest file that can hold an image of LARGEST_IMAGE_BYTES in `format`.
size_t largest_image_file_bytes(ImageFormat format);

// How messages name the image file: "standard input" for "-".
std::string image_input_name(const std::string& file);

// Reads `file` ("-": standard input) whole into `content`. Its format, the
// forced one or the one its first bytes show, bounds its size: a file whose
// size is known beforehand is refused without being read any further, any
// other is read no further than one byte past the bound. False, with a
// one-line reason, when the file cannot be read, is empty or is too large.
bool read_image_input(const std::string& file, std::optional<ImageFormat> forced, std::vector<uint8_t>& content,
                      std::string& error);
