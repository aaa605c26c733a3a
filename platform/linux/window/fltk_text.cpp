/*
 * Rewrites Windows texts for FLTK in one pass: CR or CR LF becomes a line feed and '@' is doubled;
 * '&' is doubled only for menu items.
 */
#include "platform/linux/window/fltk_text.h"

namespace {

std::string converted(const char* text, bool double_ampersands) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (const char* at = text; *at != '\0'; ++at) {
        switch (*at) {
        case '\r':
            out += '\n';
            // CR LF counts as one break, so "a\r\nb" gives "a\nb", not two line feeds.
            if (at[1] == '\n') {
                ++at;
            }
            break;
        case '@':
            out += "@@";
            break;
        case '&':
            out += double_ampersands ? "&&" : "&";
            break;
        default:
            out += *at;
        }
    }
    return out;
}

}  // namespace

std::string label_text(const char* text) {
    return converted(text, false);
}

std::string menu_item_text(const char* text) {
    return converted(text, true);
}
