// Intel HEX files as a user may hand them over. A file that parses must be
// told Intel HEX by its content, lay out as its records say, come back the
// same when written out as records again and reread, and read the same as
// another editor writes it. Plain text is never told a raw binary.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/image_layout_checks.h"
#include "fuzz/text_checks.h"
#include "image_files/image_format.h"
#include "image_files/intel_hex.h"

namespace {

using AddressedBytes = std::vector<std::pair<uint64_t, uint8_t>>;

AddressedBytes addressed_bytes(const std::vector<ImageSegment>& segments) {
    AddressedBytes bytes;
    for (const ImageSegment& segment : segments) {
        for (size_t i = 0; i < segment.bytes.size(); ++i) {
            bytes.emplace_back(segment.address + i, segment.bytes[i]);
        }
    }
    return bytes;
}

void append_record(std::string& text, uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::vector<uint8_t> record = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                                   static_cast<uint8_t>(offset), type};
    record.insert(record.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t byte : record) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    record.push_back(static_cast<uint8_t>(-sum));
    text += ':';
    for (uint8_t byte : record) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
    }
    text += "\r\n";
}

// One data record per byte run within a 64 KiB window, with an extended
// linear address record whenever the window changes. Nothing when a byte lies
// beyond 32-bit addresses, which records cannot name.
bool encode(const AddressedBytes& bytes, std::string& text) {
    uint64_t window = 0;
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i].first > 0xFFFFFFFFu) {
            return false;
        }
        const uint64_t start = bytes[i].first;
        std::vector<uint8_t> data;
        while (i < bytes.size() && data.size() < 255 && bytes[i].first == start + data.size() &&
               bytes[i].first >> 16 == start >> 16) {
            data.push_back(bytes[i++].second);
        }
        if (start >> 16 != window) {
            window = start >> 16;
            append_record(text, 0x04, 0, {static_cast<uint8_t>(window >> 8), static_cast<uint8_t>(window)});
        }
        append_record(text, 0x00, static_cast<uint16_t>(start), data);
    }
    append_record(text, 0x01, 0, {});
    return true;
}

void check_round_trip(const std::vector<ImageSegment>& segments) {
    const AddressedBytes bytes = addressed_bytes(segments);
    std::string text;
    if (!encode(bytes, text)) {
        return;
    }
    std::vector<ImageSegment> reread;
    std::string error;
    require(parse_intel_hex(std::vector<uint8_t>(text.begin(), text.end()), reread, error),
            "records written from a parsed file parse");
    require(addressed_bytes(reread) == bytes, "records written from a parsed file give its bytes again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> content(data, data + size);
    std::vector<ImageSegment> segments;
    std::string error;
    if (!parse_intel_hex(content, segments, error)) {
        require_one_line(error);
    } else {
        require(detect_image_format(content) == ImageFormat::HEX, "a file that parses as Intel HEX is told Intel HEX");
        check_layout(segments);
        check_round_trip(segments);
        check_other_editors(content, segments, ImageFormat::HEX, parse_intel_hex);
    }
    check_text_is_never_binary(content);
    check_read_as(content, ImageFormat::HEX);
    return 0;
}
