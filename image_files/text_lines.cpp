#include "image_files/text_lines.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image_files/hex_text.h"

namespace {

// How much a reader with a source reads at a time, at least.
constexpr size_t PIECE_BYTES = 64 * 1024;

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

// Whether `text` holds a whole first line: one that its LF ends.
bool holds_line_end(std::string_view text) {
    return text.find('\n') != std::string_view::npos;
}

}  // namespace

TextLines::TextLines(const std::vector<uint8_t>& content)
    : rest_(reinterpret_cast<const char*>(content.data()), content.size()) {}

TextLines::TextLines(ContentSource source) : source_(std::move(source)) {}

void TextLines::read_whole_line() {
    while (source_ && !holds_line_end(rest_)) {
        // The unread rest moves to the front, and a piece is read behind it.
        const size_t kept = rest_.size();
        if (kept > 0) {
            std::memmove(buffer_.data(), rest_.data(), kept);
        }
        if (buffer_.size() < kept + PIECE_BYTES) {
            buffer_.resize(std::max(2 * buffer_.size(), kept + PIECE_BYTES));
        }
        const size_t count = source_(reinterpret_cast<uint8_t*>(buffer_.data() + kept), buffer_.size() - kept);
        rest_ = std::string_view(buffer_.data(), kept + count);
        if (count == 0) {
            source_ = nullptr;
        }
    }
}

bool TextLines::next(TextLine& line) {
    for (read_whole_line(); !rest_.empty(); read_whole_line()) {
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
