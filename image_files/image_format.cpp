#include "image_files/image_format.h"

#include <cstring>

#include "image_files/text_lines.h"

namespace {

constexpr uint8_t ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};

struct FormatNames {
    ImageFormat format;
    const char* word;
    const char* name;
};

constexpr FormatNames FORMATS[] = {
    {ImageFormat::BIN, "bin", "raw binary"},
    {ImageFormat::HEX, "hex", "Intel HEX"},
    {ImageFormat::SREC, "srec", "S-records"},
    {ImageFormat::ELF, "elf", "ELF"},
};

const FormatNames& names_of(ImageFormat format) {
    for (const FormatNames& names : FORMATS) {
        if (names.format == format) {
            return names;
        }
    }
    return FORMATS[0];
}

bool is_printable_text(std::string_view text) {
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte >= 0x7F) && c != '\t') {
            return false;
        }
    }
    return true;
}

}  // namespace

const char* format_word(ImageFormat format) {
    return names_of(format).word;
}

const char* format_name(ImageFormat format) {
    return names_of(format).name;
}

std::optional<ImageFormat> parse_format_word(const std::string& word) {
    for (const FormatNames& names : FORMATS) {
        if (word == names.word) {
            return names.format;
        }
    }
    return std::nullopt;
}

ImageFormat detect_image_format(const std::vector<uint8_t>& content) {
    if (content.size() >= sizeof ELF_MAGIC && std::memcmp(content.data(), ELF_MAGIC, sizeof ELF_MAGIC) == 0) {
        return ImageFormat::ELF;
    }
    TextLines lines(content);
    TextLine first;
    if (!lines.next(first) || !is_printable_text(first.text)) {
        return ImageFormat::BIN;
    }
    if (first.text[0] == ':') {
        return ImageFormat::HEX;
    }
    if (first.text[0] == 'S' && first.text.size() >= 2 && first.text[1] >= '0' && first.text[1] <= '9') {
        return ImageFormat::SREC;
    }
    return ImageFormat::BIN;
}
