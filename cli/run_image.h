#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image_files/image_format.h"
#include "job/update_job.h"

// The image a run sends, as dfut-cli names it to the user.
struct RunImage {
    std::string name;  // "the carried image", the file's name, or "standard input"
    // For a file with addresses, what it held and how it was laid out:
    // "Intel HEX, 0x08004000-0x08004864, 1600 bytes of data, 1 gap filled".
    // Empty for the carried image and raw binaries.
    std::string layout;
    // What the reader said about how it read the file, e.g. that an ELF file
    // without section headers went by its segments; empty for most files.
    std::string note;
    ImageFormat format = ImageFormat::BIN;  // the carried image is raw bytes
    int32_t length;  // bytes before the padding of the last block
    uint16_t crc;    // CRC-16/MODBUS of the padded image: what the device must report
};

// Loads `file` ("-": standard input), or the carried image when `file` is
// empty, into the job as the window loads the carried one. The file is read in
// the `format` given, or the one its content shows. Raw binaries are
// zero-padded to whole blocks, as the carried image is; files with addresses
// arrive laid out from the flash base and filled with 0xFF, as erased flash
// reads. False, with a one-line reason, when the file cannot be read, is
// empty, too large or not what its format requires, or the program carries
// no image.
bool load_run_image(UpdateJob& job, const std::string& file, std::optional<ImageFormat> format, RunImage& image,
                    std::string& error);

// The image as the line before a run names it:
// "app.bin, 2500 bytes, CRC 0x1234", or for a file with addresses
// "app.hex (Intel HEX, 0x08004000-0x08004864, 1600 bytes of data, 1 gap filled), CRC 0x1234".
std::string describe_run_image(const RunImage& image);
