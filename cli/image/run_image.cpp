/*
 * Chooses the image a run sends: the file named on the command line, read through
 * read_image_input, or, when no file is named, the image carried in the program, laid out as a raw
 * binary. Both paths use one set of layout rules built from the request. After a successful load,
 * the image's base and block count are traced.
 */
#include "cli/image/run_image.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "cli/image/image_input.h"
#include "image_files/image_file.h"
#include "job/firmware_image.h"
#include "protocol/device_facts.h"

namespace {

// Every image is laid out from FLASH_BASE and bounded by LARGEST_IMAGE_BYTES; only the fill byte
// and whether sparse files are accepted come from the request.
LayoutRules layout_rules(const ImageRequest& request) {
    return LayoutRules{FLASH_BASE, LARGEST_IMAGE_BYTES, request.pad_byte, request.allow_sparse};
}

// The carried image, laid out as a raw binary file would be.
bool take_carried_image(const ImageRequest& request, FlashImage& image, std::string& error) {
    const ImageBytes carried = carried_image_bytes();
    // A carried image of zero length counts as none, and is refused before anything is laid out.
    if (carried.length == 0) {
        error = "this program carries no firmware image; name one with --image";
        return false;
    }
    // With room for the last block's fill, so that padding moves nothing.
    std::vector<uint8_t> content;
    content.reserve(blocks_for(static_cast<size_t>(carried.length)) * FLASH_BLOCK_SIZE);
    content.assign(carried.data, carried.data + carried.length);
    image.name = "the carried image";
    // BIN is passed as both the forced and the detected format, so the carried bytes are never
    // judged by their content.
    return read_image_file(std::move(content), ImageFormat::BIN, ImageFormat::BIN, layout_rules(request), image,
                           error);
}

}  // namespace

bool load_run_image(const ImageRequest& request, FlashImage& image, std::string& error) {
    const bool loaded = request.file.empty()
                            ? take_carried_image(request, image, error)
                            : read_image_input(request.file, request.format, layout_rules(request), image, error);
    if (loaded) {
        trace_image_placement(image.flash_base, static_cast<int32_t>(image.blocks.size()));
    }
    return loaded;
}

std::string describe_run_image(const FlashImage& image) {
    char crc[16];
    // %04x gives at least four hex digits, so a CRC of 0x1a reads "CRC 0x001a".
    std::snprintf(crc, sizeof crc, "CRC 0x%04x", image.crc);
    return image.name + " (" + describe_flash_image(image) + "), " + crc;
}
