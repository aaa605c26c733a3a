#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The lines of the text formats (Intel HEX, S-records) as editors and build
// tools on any system write them: a UTF-8 byte-order mark at the start
// skipped; lines ended by LF, CR LF or CR alone; blanks (spaces, tabs) at
// either end of a line ignored; blank lines skipped; and the Ctrl-Z with which
// DOS tools end a text file ignored at the end, with any blanks around it.

struct TextLine {
    size_t number;          // from 1, counting blank lines too
    size_t column;          // of text[0], from 1: leading blanks count, a byte-order mark does not
    std::string_view text;  // without the blanks at either end and the line end; never empty
};

// Where a reader gets its content a piece at a time: copies up to `room`
// bytes to `into` and returns how many; 0 at the content's end.
using ContentSource = std::function<size_t(uint8_t* into, size_t room)>;

class TextLines {
public:
    // The content must outlive the reader and the lines it hands out.
    explicit TextLines(std::string_view content);
    explicit TextLines(const std::vector<uint8_t>& content);

    // Reads the content from `source` as the lines need it, so that a large
    // file is never held whole; a line lasts until the next call.
    explicit TextLines(ContentSource source);

    // The next non-blank line; false at the end of the content.
    bool next(TextLine& line);

private:
    // With a source: reads on until rest_ holds a whole line or the source ends.
    void read_whole_line();

    std::string_view rest_;
    size_t number_ = 0;
    ContentSource source_;
    std::vector<char> buffer_;
};

// "line 12: ", the start of every message about a line.
std::string line_prefix(size_t number);

// Decodes the digit pairs of line.text from position `from` to its end into
// `bytes`. False, with the line and what is wrong in `error`, for a character
// that is no hex digit or an odd number of digits.
bool decode_hex_pairs(const TextLine& line, size_t from, std::vector<uint8_t>& bytes, std::string& error);

// The checksum refusal of both text formats.
std::string bad_checksum_message(size_t number, uint8_t found, uint8_t needed);
