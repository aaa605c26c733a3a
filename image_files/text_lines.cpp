#include "image_files/text_lines.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image_files/hex_text.h"

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr char DOS_END_OF_FILE = '\x1A';
// Every character of the trailer, as is_trailer takes them.
constexpr std::string_view TRAILER_CHARACTERS = " \t\r\n\x1A";

// How much a reader with a source reads at a time, at least.
constexpr size_t PIECE_BYTES = 64 * 1024;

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

void drop_byte_order_mark(std::string_view& text) {
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
        text.remove_prefix(BYTE_ORDER_MARK.size());
    }
}

void drop_trailer(std::string_view& text) {
    while (!text.empty() && is_trailer(text.back())) {
        text.remove_suffix(1);
    }
}

// Whether a reader in pieces may take the first line of `text` as it stands:
// its line end is there, with the byte after it (a CR's LF may follow); and a
// line with more than blanks is followed by something other than a trailer,
// which would go with it if the content ended there.
bool holds_whole_line(std::string_view text) {
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos || end + 1 == text.size()) {
        return false;
    }
    return text.substr(0, end).find_first_not_of(" \t") == std::string_view::npos ||
           text.find_first_not_of(TRAILER_CHARACTERS, end + 1) != std::string_view::npos;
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
    drop_byte_order_mark(rest_);
    drop_trailer(rest_);
}

TextLines::TextLines(ContentSource source) : source_(std::move(source)) {
    // The mark, if any, is whole once the first line is: none of its bytes ends a line.
    read_whole_line();
    drop_byte_order_mark(rest_);
}

void TextLines::read_whole_line() {
    while (source_ && !holds_whole_line(rest_)) {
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
            drop_trailer(rest_);
        }
    }
}

bool TextLines::next(TextLine& line) {
    for (read_whole_line(); !rest_.empty(); read_whole_line()) {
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
