#include "station_page/request_head.h"

#include <cstring>

namespace {

// A token's characters (RFC 9110): methods and header field names.
bool is_token_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// A target in origin form: visible ASCII only, beginning with '/'.
bool is_origin_target(std::string_view text) {
    if (text.empty() || text[0] != '/') return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

// A field's value: visible characters, spaces, tabs and any byte above ASCII.
bool is_field_value(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
    }
    return true;
}

// The next line of `text` from `from`, without its CRLF or LF; `from` moves
// past it. `text` is a whole head: every line ends in LF.
std::string_view next_line(std::string_view text, size_t& from) {
    const size_t end = text.find('\n', from);
    std::string_view line = text.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool is_header_line(std::string_view line) {
    const size_t colon = line.find(':');
    return colon != std::string_view::npos && is_token(line.substr(0, colon)) &&
           is_field_value(line.substr(colon + 1));
}

}  // namespace

std::optional<size_t> find_head_end(std::string_view bytes, HeadSearch& search) {
    for (size_t i = search.searched; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        size_t length = i - search.line_start;
        if (length > 0 && bytes[i - 1] == '\r') --length;
        search.line_start = i + 1;
        if (length == 0) {
            search.searched = i + 1;
            return i + 1;
        }
    }
    search.searched = bytes.size();
    return std::nullopt;
}

std::optional<RequestHead> parse_request_head(std::string_view head) {
    // Only a head as find_head_end gives it: its one empty line is its last.
    HeadSearch search;
    if (find_head_end(head, search) != head.size()) return std::nullopt;
    size_t from = 0;
    const std::string_view request_line = next_line(head, from);
    const size_t first_space = request_line.find(' ');
    const size_t last_space = request_line.rfind(' ');
    if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
    const std::string_view method = request_line.substr(0, first_space);
    const std::string_view target = request_line.substr(first_space + 1, last_space - first_space - 1);
    const std::string_view version = request_line.substr(last_space + 1);
    if (!is_token(method) || !is_origin_target(target) || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return std::nullopt;
    }
    for (std::string_view line = next_line(head, from); !line.empty(); line = next_line(head, from)) {
        if (!is_header_line(line)) return std::nullopt;
    }
    return RequestHead{std::string(method), std::string(target.substr(0, target.find('?')))};
}
