#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_files/image_file.h"

// Reading an image file, never more of it than its format may need.

// The largest image dfut-cli sends: far beyond any device's flash, and well
// inside the 32-bit addresses of the frames.
constexpr size_t LARGEST_IMAGE_BYTES = 64 * 1024 * 1024;

// The largest file that can hold an image of LARGEST_IMAGE_BYTES in `format`.
size_t largest_image_file_bytes(ImageFormat format);

// How messages name the image file: "standard input" for "-".
std::string image_input_name(const std::string& file);

// Reads `file` ("-": standard input) and lays it out as `rules` say. Its
// format, the forced one or the one its first bytes show, bounds its size: a
// file whose size is known beforehand is refused without being read any
// further, any other is read no further than one byte past the bound. Intel
// HEX and S-records are read a piece at a time, each record placed as it
// comes; raw binaries and ELF files whole. The image is named as
// image_input_name says. False, with a one-line reason that names the file,
// when it cannot be read, is empty or too large, or is not what its format
// requires.
bool read_image_input(const std::string& file, std::optional<ImageFormat> forced, const LayoutRules& rules,
                      FlashImage& out, std::string& error);
