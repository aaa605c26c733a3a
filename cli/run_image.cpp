#include "cli/run_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "job/firmware_image.h"
#include "protocol/crc16_modbus.h"

namespace {

// Far beyond any device's flash, and well inside the 32-bit addresses of the frames.
constexpr long LARGEST_IMAGE_BYTES = 64L * 1024 * 1024;

bool read_file(const std::string& file, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        error = "cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, stream)) > 0 &&
           bytes.size() <= static_cast<size_t>(LARGEST_IMAGE_BYTES)) {
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    const bool failed = std::ferror(stream) != 0;
    const int error_number = errno;
    std::fclose(stream);
    if (failed) {
        error = "cannot read " + file + ": " + std::strerror(error_number);
    } else if (bytes.empty()) {
        error = file + " is empty";
    } else if (bytes.size() > static_cast<size_t>(LARGEST_IMAGE_BYTES)) {
        error = file + " is too large for an image (more than 64 MiB)";
    }
    return error.empty();
}

}  // namespace

bool load_run_image(UpdateJob& job, const std::string& file, RunImage& image, std::string& error) {
    if (file.empty()) {
        const ImageBytes carried = carried_image_bytes();
        if (carried.length == 0) {
            error = "this program carries no firmware image; name one with --image";
            return false;
        }
        load_image_bytes(job, carried.data, carried.length);
        image.name = "the carried image";
        image.length = carried.length;
    } else {
        std::vector<uint8_t> bytes;
        if (!read_file(file, bytes, error)) {
            return false;
        }
        load_image_bytes(job, bytes.data(), static_cast<int32_t>(bytes.size()));
        image.name = file;
        image.length = static_cast<int32_t>(bytes.size());
    }
    image.crc = crc16_modbus(job.image, job.image_size);
    return true;
}
