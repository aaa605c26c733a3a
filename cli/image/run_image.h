#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image_files/flash_image.h"
#include "image_files/image_format.h"

// Which image a run sends, and how a file is laid out, as the command line says.
struct ImageRequest {
    std::string file;                   // empty: the carried image; "-": standard input
    std::optional<ImageFormat> format;  // none: told by the file's content
    std::optional<uint8_t> pad_byte;    // none: the format's own fill
    bool allow_sparse;                  // send a file far larger than its data
};

// Reads the requested file, or takes the carried image, into the one image
// every port's run is sent, and traces its base and size as the window does
// once it has loaded its image. A raw binary (the carried image too) is
// padded to whole blocks with zeros, files with addresses are laid out from
// the flash base and filled with 0xFF, as erased flash reads; a pad byte
// given fills both instead. False, with a one-line reason, when the file
// cannot be read, is empty, too large, far larger than its data (unless
// allowed) or not what its format requires, or the program carries no image.
bool load_run_image(const ImageRequest& request, FlashImage& image, std::string& error);

// The image as the line before a run names it:
// "app.hex (Intel HEX, 0x08004000-0x08004863, 1600 bytes of data, 1 gap filled), CRC 0x1234".
std::string describe_run_image(const FlashImage& image);
