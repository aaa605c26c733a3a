#include "image_files/text_lines.h"

#include "image_files/hex_text.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string shown_character(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
        return std::string("'") + c + "'";
    }
    return "byte " + hex_byte(byte);
}

}  // namespace

TextLines::TextLines(const std::vector<uint8_t>& content)
    : rest_(reinterpret_cast<const char*>(content.data()), content.size()) {}

bool TextLines::next(TextLine& line) {
    while (!rest_.empty()) {
        const size_t end = rest_.find('\n');
        std::string_view text = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        ++number_;
        while (!text.empty() && is_blank(text.back())) {
            text.remove_suffix(1);
        }
        if (!text.empty()) {
            line = TextLine{number_, text};
            return true;
        }
    }
    return false;
}

std::string line_prefix(size_t number) {
    return "line " + std::to_string(number) + ": ";
}

bool decode_hex_pairs(const TextLine& line, size_t from, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    for (size_t i = from; i < line.text.size(); ++i) {
        if (hex_value(line.text[i]) < 0) {
            error = line_prefix(line.number) + shown_character(line.text[i]) + " in column " + std::to_string(i + 1) +
                    " is not a hex digit";
            return false;
        }
    }
    const size_t digits = line.text.size() - from;
    if (digits % 2 != 0) {
        error = line_prefix(line.number) + "odd number of hex digits (" + std::to_string(digits) + ")";
        return false;
    }
    for (size_t i = from; i < line.text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(hex_value(line.text[i]) << 4 | hex_value(line.text[i + 1])));
    }
    return true;
}

std::string bad_checksum_message(size_t number, uint8_t found, uint8_t needed) {
    return line_prefix(number) + "bad checksum (" + hex_byte(found) + ", the record needs " + hex_byte(needed) + ")";
}
