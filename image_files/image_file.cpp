#include "image_files/image_file.h"

#include "image_files/elf_image.h"
#include "image_files/hex_text.h"
#include "image_files/intel_hex.h"
#include "image_files/srec.h"

namespace {

bool read_raw_binary(const std::vector<uint8_t>& content, uint32_t flash_base, size_t largest_bytes,
                     LaidOutImage& out, std::string& error) {
    const uint64_t largest = largest_image_end(flash_base, largest_bytes) - flash_base;
    if (content.size() > largest) {
        error = "the image is " + std::to_string(content.size()) + " bytes, more than the largest of " +
                std::to_string(largest);
        return false;
    }
    out = LaidOutImage{content, flash_base, static_cast<uint32_t>(flash_base + content.size()), content.size(), 0};
    return true;
}

bool parse_segments(ImageFormat format, const std::vector<uint8_t>& content, std::vector<ImageSegment>& segments,
                    std::string& note, std::string& error) {
    switch (format) {
    case ImageFormat::HEX:
        return parse_intel_hex(content, segments, error);
    case ImageFormat::SREC:
        return parse_srec(content, segments, error);
    default:
        return parse_elf_image(content, segments, note, error);
    }
}

}  // namespace

bool read_image_file(const std::vector<uint8_t>& content, std::optional<ImageFormat> forced, uint32_t flash_base,
                     size_t largest_bytes, ImageFile& out, std::string& error) {
    if (content.empty()) {
        error = "the file is empty";
        return false;
    }
    const std::optional<ImageFormat> format = forced ? forced : detect_image_format(content);
    if (!format) {
        error = text_of_neither_format(content);
        return false;
    }
    out.format = *format;
    out.note.clear();
    if (out.format == ImageFormat::BIN) {
        return read_raw_binary(content, flash_base, largest_bytes, out.image, error);
    }
    std::vector<ImageSegment> segments;
    if (!parse_segments(out.format, content, segments, out.note, error)) {
        // A format forced on the wrong file: say what the file is instead.
        const std::string looks_like = what_content_looks_like(content);
        if (forced && looks_like != format_name(*forced)) {
            error += "; the file looks like " + looks_like;
        }
        return false;
    }
    return lay_out_image(std::move(segments), flash_base, largest_bytes, out.image, error);
}

std::string describe_image_file(const ImageFile& file) {
    const LaidOutImage& image = file.image;
    std::string line = format_name(file.format);
    if (file.format == ImageFormat::BIN) {
        return line + ", " + std::to_string(image.data_bytes) + " bytes";
    }
    line += ", " + hex_address(image.first_address) + "-" + hex_address(image.end_address) + ", " +
            std::to_string(image.data_bytes) + " bytes of data";
    if (image.gaps_filled > 0) {
        line += ", " + std::to_string(image.gaps_filled) + (image.gaps_filled == 1 ? " gap" : " gaps") + " filled";
    }
    return line;
}
