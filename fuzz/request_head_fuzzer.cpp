// A request's head as the page's server reads it from a stranger: the input
// is the bytes sent, cut into reads where the input says. The head's end
// found read by read must be where it is found in the whole; no head is
// parsed that has not ended; a parsed request is a token method and a path
// from the root without query, spaces or control characters.
//
// Input: [cut count] [cut positions...] then the bytes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "station_page/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t cut_count = data[0] % 16;
    if (size < 1 + cut_count) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + cut_count), size - 1 - cut_count);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cut_count; ++i) cuts.push_back(data[1 + i] % (bytes.size() + 1));

    HeadSearch whole_search;
    const std::optional<size_t> whole = find_head_end(bytes, whole_search);

    // As the server reads: the bytes so far, growing at each cut.
    HeadSearch read_search;
    std::optional<size_t> read;
    for (size_t cut : cuts) {
        if (read) break;
        if (cut >= read_search.searched) read = find_head_end(bytes.substr(0, cut), read_search);
    }
    if (!read) read = find_head_end(bytes, read_search);
    require(read == whole, "the head ends where it does, however it was read");

    const std::optional<RequestHead> request = parse_request_head(bytes);
    require(!request || whole == bytes.size(), "only a head that ends with the bytes is parsed");
    if (!whole) return 0;
    require(*whole <= bytes.size(), "the head lies within the bytes");
    HeadSearch shorter;
    require(!find_head_end(bytes.substr(0, *whole - 1), shorter), "the head ends at its first empty line");

    const std::optional<RequestHead> head = parse_request_head(bytes.substr(0, *whole));
    if (!head) return 0;
    require(!head->method.empty(), "a method is there");
    for (char c : head->method) require(c > ' ' && c < 0x7f, "a method is visible ASCII");
    require(!head->path.empty() && head->path[0] == '/', "a path is from the root");
    for (char c : head->path) require(c > ' ' && c < 0x7f && c != '?', "a path is visible ASCII without its query");
    return 0;
}
