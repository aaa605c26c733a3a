#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The head of an HTTP/1.x request as the page's server reads it: found in the
// bytes as they come, then parsed once whole. Both look at nothing beyond the
// bytes given, so the caller's bound on them is the only bound needed.

// How far the search for the head's end has gone, so that bytes arriving one
// at a time are each looked at once.
struct HeadSearch {
    size_t searched = 0;    // bytes looked at so far
    size_t line_start = 0;  // where the line being looked at began
};

// The length of the head, up to and including the empty line that ends it
// (lines end in CRLF or a bare LF), or none while it has not come whole.
std::optional<size_t> find_head_end(std::string_view bytes, HeadSearch& search);

struct RequestHead {
    std::string method;
    std::string path;  // the target without its query: "/status.json"
};

// The request line and header lines of a whole head, or none when they are
// not HTTP/1.0 or HTTP/1.1 in origin form (a target beginning with '/').
// Header fields are checked for form only: the page needs none of them.
std::optional<RequestHead> parse_request_head(std::string_view head);
