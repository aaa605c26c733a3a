// Checks shared by the record format fuzz targets: text is never taken for a
// raw binary, and the records read the same however an editor or a system
// wrote them.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "image_files/image_format.h"
#include "image_files/image_segment.h"

// Plain ASCII text, a simpler rule than the detector's: printable characters,
// tabs and line ends only, in the part of the file the detector looks at.
inline bool is_plain_ascii_text(const std::vector<uint8_t>& content) {
    for (size_t i = 0; i < content.size() && i < FORMAT_HEAD_BYTES; ++i) {
        const uint8_t byte = content[i];
        if ((byte < 0x20 || byte > 0x7E) && byte != '\t' && byte != '\r' && byte != '\n') {
            return false;
        }
    }
    return !content.empty();
}

inline void check_text_is_never_binary(const std::vector<uint8_t>& content) {
    if (is_plain_ascii_text(content)) {
        require(detect_image_format(content) != ImageFormat::BIN, "plain text is never told a raw binary");
    }
}

// The content as another editor leaves it: a byte-order mark, a blank line
// and blanks before the first record, CR alone ending each line, lowercase
// letters, and a DOS end-of-file mark.
inline std::vector<uint8_t> as_another_editor_writes(const std::vector<uint8_t>& content) {
    static const std::string BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    std::string text(content.begin(), content.end());
    if (text.compare(0, BYTE_ORDER_MARK.size(), BYTE_ORDER_MARK) == 0) {
        text.erase(0, BYTE_ORDER_MARK.size());
    }
    std::string changed = BYTE_ORDER_MARK + "\r\n \t";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        changed += text[i] == '\n' ? '\r' : static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    changed += '\x1A';
    return std::vector<uint8_t>(changed.begin(), changed.end());
}

inline bool same_data(const std::vector<ImageSegment>& a, const std::vector<ImageSegment>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].address != b[i].address || a[i].bytes != b[i].bytes) {
            return false;
        }
    }
    return true;
}

// A file that parses must parse to the same data as another editor writes
// it, and be told the same format.
// A parser of a whole file's content; naming the type picks that overload.
using WholeFileParser = bool (*)(const std::vector<uint8_t>&, std::vector<ImageSegment>&, std::string&);

inline void check_other_editors(const std::vector<uint8_t>& content, const std::vector<ImageSegment>& segments,
                                ImageFormat format, WholeFileParser parse) {
    const std::vector<uint8_t> changed = as_another_editor_writes(content);
    std::vector<ImageSegment> reread;
    std::string error;
    require(parse(changed, reread, error), "records parse as another editor writes them");
    require(same_data(reread, segments), "records give the same data as another editor writes them");
    require(detect_image_format(changed) == format, "records are told their format as another editor writes them");
}
