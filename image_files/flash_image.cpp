/*
 * Pads an image's bytes to whole flash blocks and takes their CRC, measures how far the image
 * reaches from the flash base, and describes the image in one line.
 */
#include "image_files/flash_image.h"

#include <utility>

#include "image_files/hex_text.h"
#include "protocol/crc16_modbus.h"

// The bytes grow to whole blocks of fill, and the CRC covers that padding, so the fill byte
// changes the CRC.
void take_blocks(FlashImage& image, std::vector<uint8_t> bytes, uint8_t fill) {
    bytes.resize(blocks_for(bytes.size()) * FLASH_BLOCK_SIZE, fill);
    image.blocks = std::move(bytes);
    image.crc = crc16_modbus(image.blocks.data(), static_cast<int32_t>(image.blocks.size()));
}

size_t span_bytes(const FlashImage& image) {
    return image.data_end - image.flash_base;
}

std::string describe_flash_image(const FlashImage& image) {
    std::string line = std::string(format_name(image.format)) + ", ";
    if (image.format != ImageFormat::BIN) {
        // data_end is one past the last byte, hence the minus one; a raw binary has no addresses
        // to show.
        line += hex_address(image.data_start) + "-" + hex_address(image.data_end - 1) + ", ";
    }
    line += std::to_string(image.data_bytes) + " bytes of data";
    if (image.gaps_filled > 0) {
        line += ", " + std::to_string(image.gaps_filled) + (image.gaps_filled == 1 ? " gap" : " gaps") + " filled";
    }
    // Flash from the base up to the byte before the data is erased but not written.
    if (image.data_start > image.flash_base) {
        line += ", " + hex_address(image.flash_base) + "-" + hex_address(image.data_start - 1) +
                " erased before the data";
    }
    return line;
}
