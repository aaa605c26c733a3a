/*
 * Turns a FlashImage into the text parameters of a campaign_images row and back. Writing spells
 * the blocks in PostgreSQL's bytea hex text. Reading decodes that text, then recomputes the
 * SHA-256 and the CRC from the decoded blocks and refuses the row unless both match what it was
 * stored with, so a row whose bytes changed is never taken for an image.
 */
#include "campaigns/stored_image.h"

#include <cstdlib>

#include "campaigns/image_digest.h"
#include "protocol/crc16_modbus.h"

namespace {

// One hex digit's value, in upper or lower case; -1 for any other character, which the decoding
// loop takes as a row in the wrong form.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

SqlValues stored_image_values(const FlashImage& image, const std::string& sha256) {
    static const char HEX[] = "0123456789abcdef";
    // The C++ literal is a backslash and an x, the prefix of bytea's hex form: the bytes 0x01 and
    // 0xff become \x01ff.
    std::string blocks = "\\x";
    blocks.reserve(2 + 2 * image.blocks.size());
    for (uint8_t byte : image.blocks) {
        blocks += HEX[byte >> 4];
        blocks += HEX[byte & 15];
    }
    return {sha256,
            image.name,
            format_word(image.format),
            std::to_string(image.flash_base),
            std::to_string(image.data_start),
            std::to_string(image.data_end),
            std::to_string(image.data_bytes),
            std::to_string(image.gaps_filled),
            std::to_string(image.crc),
            blocks};
}

bool image_from_row(const std::vector<std::string>& row, FlashImage& image, std::string& error) {
    const std::string& hex = row.at(9);
    const std::optional<ImageFormat> format = parse_format_word(row[2]);
    // The text must be the prefix plus whole pairs, so its length is even; row.at(9) throws
    // std::out_of_range when the row has fewer than ten columns.
    if (!format || hex.size() < 2 || hex.compare(0, 2, "\\x") != 0 || hex.size() % 2 != 0) {
        error = "the stored image is not in the form this dfut-cli writes";
        return false;
    }
    image = FlashImage{};
    image.name = row[1];
    image.format = *format;
    image.flash_base = static_cast<uint32_t>(std::strtoul(row[3].c_str(), nullptr, 10));
    image.data_start = static_cast<uint32_t>(std::strtoul(row[4].c_str(), nullptr, 10));
    image.data_end = static_cast<uint32_t>(std::strtoul(row[5].c_str(), nullptr, 10));
    image.data_bytes = std::strtoull(row[6].c_str(), nullptr, 10);
    image.gaps_filled = std::strtoull(row[7].c_str(), nullptr, 10);
    image.blocks.reserve((hex.size() - 2) / 2);
    for (size_t i = 2; i < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]);
        const int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            error = "the stored image is not in the form this dfut-cli writes";
            return false;
        }
        image.blocks.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    const std::string sha256 = sha256_hex(image.blocks, error);
    if (sha256.empty()) return false;
    if (sha256 != row[0]) {
        error = "the stored image's bytes have the SHA-256 " + sha256 + ", not " + row[0] + " that they are kept under";
        return false;
    }
    // The CRC is compared as the decimal text that to_string made on writing, not parsed back into
    // a number.
    image.crc = crc16_modbus(image.blocks.data(), static_cast<int32_t>(image.blocks.size()));
    if (std::to_string(image.crc) != row[8]) {
        error = "the stored image's CRC does not match its bytes";
        return false;
    }
    return true;
}
