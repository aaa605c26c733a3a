#pragma once

#include <cstdint>
#include <string>

#include "job/update_job.h"

// The image a run sends, as dfut-cli names it to the user.
struct RunImage {
    std::string name;  // "the carried image", or the file's name
    int32_t length;    // bytes before the zero padding
    uint16_t crc;      // CRC-16/MODBUS of the padded image: what the device must report
};

// Loads `file`, or the carried image when `file` is empty, into the job as
// the window loads the carried one. False, with a one-line reason, when the
// file cannot be read, is empty or is too large, or the program carries no image.
bool load_run_image(UpdateJob& job, const std::string& file, RunImage& image, std::string& error);
