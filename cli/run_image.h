#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_files/image_format.h"
#include "job/update_job.h"

// Which image a run sends, and how a file is laid out, as the command line says.
struct ImageRequest {
    std::string file;                   // empty: the carried image; "-": standard input
    std::optional<ImageFormat> format;  // none: told by the file's content
    std::optional<uint8_t> pad_byte;    // none: the format's own fill
    bool allow_sparse;                  // send a file far larger than its data
};

// The image a run sends, as dfut-cli names it to the user.
struct RunImage {
    std::string name;  // "the carried image", the file's name, or "standard input"
    // What it holds: "raw binary, 2500 bytes of data", or for a file with
    // addresses "Intel HEX, 0x08004000-0x08004863, 1600 bytes of data, 1 gap filled".
    std::string layout;
    // What the reader said about how it read the file, e.g. that an ELF file
    // without section headers went by its segments; empty for most files.
    std::string note;
    ImageFormat format = ImageFormat::BIN;  // the carried image is raw bytes
    // What the device is sent, whole blocks from the flash base; the job's
    // image is these bytes, so they live as long as the runs.
    std::vector<uint8_t> bytes;
    size_t data_bytes;  // the bytes of data in the file or the carried image
    size_t span_bytes;  // from the flash base to the end of the data
    uint16_t crc;       // CRC-16/MODBUS of `bytes`: what the device must report
};

// Loads the requested file, or the carried image, into the job as the window
// loads the carried one. A raw binary (the carried image too) is padded to
// whole blocks with zeros, files with addresses are laid out from the flash
// base and filled with 0xFF, as erased flash reads; a pad byte given fills
// both instead. False, with a one-line reason, when the file cannot be read,
// is empty, too large, far larger than its data (unless allowed) or not what
// its format requires, or the program carries no image.
bool load_run_image(UpdateJob& job, const ImageRequest& request, RunImage& image, std::string& error);

// The image as the line before a run names it:
// "app.hex (Intel HEX, 0x08004000-0x08004863, 1600 bytes of data, 1 gap filled), CRC 0x1234".
std::string describe_run_image(const RunImage& image);
