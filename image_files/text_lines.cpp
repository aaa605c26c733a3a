#include "image_files/text_lines.h"

#include "image_files/hex_text.h"

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr char DOS_END_OF_FILE = '\x1A';

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

// What may trail the last line: a DOS end-of-file mark (some tools write
// several, filling a record) and white space around it.
bool is_trailer(char c) {
    return c == DOS_END_OF_FILE || is_blank(c) || is_line_end(c);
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
    : TextLines(std::string_view(reinterpret_cast<const char*>(content.data()), content.size())) {}

TextLines::TextLines(std::string_view content) : rest_(content) {
    if (rest_.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
        rest_.remove_prefix(BYTE_ORDER_MARK.size());
    }
    while (!rest_.empty() && is_trailer(rest_.back())) {
        rest_.remove_suffix(1);
    }
}

bool TextLines::next(TextLine& line) {
    while (!rest_.empty()) {
        const size_t end = rest_.find_first_of("\r\n");
        std::string_view text = rest_.substr(0, end);
        size_t line_end = end == std::string_view::npos ? rest_.size() : end + 1;
        if (end != std::string_view::npos && rest_[end] == '\r' && end + 1 < rest_.size() && rest_[end + 1] == '\n') {
            ++line_end;
        }
        rest_.remove_prefix(line_end);
        ++number_;
        size_t column = 1;
        while (!text.empty() && is_blank(text.front())) {
            text.remove_prefix(1);
            ++column;
        }
        while (!text.empty() && is_blank(text.back())) {
            text.remove_suffix(1);
        }
        if (!text.empty()) {
            line = TextLine{number_, column, text};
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
            error = line_prefix(line.number) + shown_character(line.text[i]) + " in column " +
                    std::to_string(line.column + i) + " is not a hex digit";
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
