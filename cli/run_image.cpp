#include "cli/run_image.h"

#include <cstdio>
#include <vector>

#include "cli/image_input.h"
#include "image_files/image_file.h"
#include "job/firmware_image.h"
#include "protocol/crc16_modbus.h"

namespace {

bool load_image_file(UpdateJob& job, const std::string& file, std::optional<ImageFormat> format, RunImage& image,
                     std::string& error) {
    std::vector<uint8_t> content;
    if (!read_image_input(file, format, content, error)) {
        return false;
    }
    image.name = image_input_name(file);
    ImageFile read;
    if (!read_image_file(content, format, FLASH_BASE, LARGEST_IMAGE_BYTES, read, error)) {
        error = image.name + ": " + error;
        return false;
    }
    const LaidOutImage& laid_out = read.image;
    // A raw binary gets the zero padding it always had; the other formats come
    // in whole blocks, 0xFF-filled, and get none.
    load_image_bytes(job, laid_out.bytes.data(), static_cast<int32_t>(laid_out.bytes.size()));
    image.length = static_cast<int32_t>(laid_out.end_address - laid_out.first_address);
    image.format = read.format;
    image.note = read.note;
    if (read.format != ImageFormat::BIN) {
        image.layout = describe_image_file(read);
    }
    return true;
}

}  // namespace

bool load_run_image(UpdateJob& job, const std::string& file, std::optional<ImageFormat> format, RunImage& image,
                    std::string& error) {
    if (file.empty()) {
        const ImageBytes carried = carried_image_bytes();
        if (carried.length == 0) {
            error = "this program carries no firmware image; name one with --image";
            return false;
        }
        load_image_bytes(job, carried.data, carried.length);
        image.name = "the carried image";
        image.length = carried.length;
    } else if (!load_image_file(job, file, format, image, error)) {
        return false;
    }
    image.crc = crc16_modbus(job.image, job.image_size);
    return true;
}

std::string describe_run_image(const RunImage& image) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "CRC 0x%04x", image.crc);
    if (image.layout.empty()) {
        return image.name + ", " + std::to_string(image.length) + " bytes, " + crc;
    }
    return image.name + " (" + image.layout + "), " + crc;
}
