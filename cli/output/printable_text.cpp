/*
 * Escapes a string byte by byte: line controls get C escapes, other C0 bytes and DEL get \xNN, and
 * a UTF-8 C1 control has both its bytes escaped.
 */
#include "cli/output/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint8_t DELETE = 0x7f;
constexpr uint8_t C1_LEAD = 0xc2;  // UTF-8's first byte of U+0080-U+00BF
constexpr uint8_t C1_LAST = 0x9f;  // the second byte of U+009F

std::string hex_escape(uint8_t byte) {
    // Four characters of "\xNN" plus the terminating null.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    return text;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == DELETE) {
            shown += hex_escape(byte);
        } else if (byte == C1_LEAD && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) <= C1_LAST &&
                   static_cast<uint8_t>(text[i + 1]) >= 0x80) {
            shown += hex_escape(byte) + hex_escape(static_cast<uint8_t>(text[++i]));
        } else {
            // Bytes of other UTF-8 sequences pass one at a time, unchanged.
            shown += text[i];
        }
    }
    return shown;
}
