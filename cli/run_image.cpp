/*
 * Turns an image request into the bytes a run sends. The source is either the image carried inside
 * the program, read as a raw binary, or a named file read by its format. Both are laid out from
 * the flash base under the same rules. The loaded bytes are then named, described, checksummed
 * with CRC-16/MODBUS and handed to the job as its blocks.
 */
#include "cli/run_image.h"

#include <cstdio>
#include <utility>

#include "cli/image_input.h"
#include "image_files/image_file.h"
#include "job/firmware_image.h"
#include "protocol/crc16_modbus.h"
#include "protocol/device_facts.h"

namespace {

LayoutRules layout_rules(const ImageRequest& request) {
    return LayoutRules{FLASH_BASE, LARGEST_IMAGE_BYTES, request.pad_byte, request.allow_sparse};
}

// The carried image, laid out as a raw binary file would be.
bool take_carried_image(const ImageRequest& request, ImageFile& file, std::string& error) {
    const ImageBytes carried = carried_image_bytes();
    // A length of zero is taken as no carried image at all, not as an empty image.
    if (carried.length == 0) {
        error = "this program carries no firmware image; name one with --image";
        return false;
    }
    std::vector<uint8_t> content(carried.data, carried.data + carried.length);
    return read_image_file(std::move(content), ImageFormat::BIN, layout_rules(request), file, error);
}

}  // namespace

bool load_run_image(UpdateJob& job, const ImageRequest& request, RunImage& image, std::string& error) {
    ImageFile file;
    const bool carried = request.file.empty();
    if (carried ? !take_carried_image(request, file, error)
                : !read_image_input(request.file, request.format, layout_rules(request), file, error)) {
        return false;
    }
    image.name = carried ? "the carried image" : image_input_name(request.file);
    image.layout = describe_image_file(file, FLASH_BASE);
    image.format = file.format;
    image.note = file.note;
    image.data_bytes = file.image.data_bytes;
    // Counted from the flash base, not from the first data byte: data ending 2148 bytes past
    // FLASH_BASE gives 2148, however few data bytes the file holds.
    image.span_bytes = file.image.data_end - FLASH_BASE;
    // The bytes are moved into the RunImage before the job is pointed at them, so the job's blocks
    // live in image.bytes and stay valid only as long as that RunImage does.
    image.bytes = std::move(file.image.bytes);
    image.crc = crc16_modbus(image.bytes.data(), static_cast<int32_t>(image.bytes.size()));
    use_image_blocks(job, image.bytes.data(), static_cast<int32_t>(image.bytes.size()));
    return true;
}

std::string describe_run_image(const RunImage& image) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "CRC 0x%04x", image.crc);
    return image.name + " (" + image.layout + "), " + crc;
}
