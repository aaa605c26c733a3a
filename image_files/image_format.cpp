#include "image_files/image_format.h"

#include <cstring>
#include <string_view>

#include "image_files/text_lines.h"

namespace {

constexpr uint8_t ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};

struct FormatNames {
    ImageFormat format;
    const char* word;
    const char* name;
};

constexpr FormatNames FORMATS[] = {
    {ImageFormat::BIN, "bin", "raw binary"},
    {ImageFormat::HEX, "hex", "Intel HEX"},
    {ImageFormat::SREC, "srec", "S-records"},
    {ImageFormat::ELF, "elf", "ELF"},
};

const FormatNames& names_of(ImageFormat format) {
    for (const FormatNames& names : FORMATS) {
        if (names.format == format) {
            return names;
        }
    }
    return FORMATS[0];
}

std::string_view as_text(const std::vector<uint8_t>& content) {
    return std::string_view(reinterpret_cast<const char*>(content.data()), content.size());
}

bool has_elf_magic(const std::vector<uint8_t>& content) {
    return content.size() >= sizeof ELF_MAGIC && std::memcmp(content.data(), ELF_MAGIC, sizeof ELF_MAGIC) == 0;
}

// A character that text holds: printable ones, white space, and the DOS
// end-of-file mark. Not NUL, not the other control characters, C0 or C1,
// not DEL.
bool is_text_character(uint32_t code) {
    if (code < 0x20) {
        return code == '\t' || code == '\n' || code == '\r' || code == '\f' || code == '\v' || code == 0x1A;
    }
    return code != 0x7F && (code < 0x80 || code >= 0xA0);
}

// The length of the UTF-8 sequence a lead byte starts and the least code
// point it may carry (so that overlong forms are refused); 0 for a byte that
// starts none.
struct Utf8Lead {
    size_t length;
    uint32_t least;
};

Utf8Lead utf8_lead(uint8_t byte) {
    if (byte < 0x80) return {1, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80};
    if (byte >= 0xE0 && byte <= 0xEF) return {3, 0x800};
    if (byte >= 0xF0 && byte <= 0xF4) return {4, 0x10000};
    return {0, 0};
}

bool is_surrogate(uint32_t code) {
    return code >= 0xD800 && code <= 0xDFFF;
}

// Whether `bytes` are UTF-8 text. When `cut`, the bytes are the head of a
// longer file, and a sequence the cut splits is let pass.
bool is_utf8_text(std::string_view bytes, bool cut) {
    size_t at = 0;
    while (at < bytes.size()) {
        const Utf8Lead lead = utf8_lead(static_cast<uint8_t>(bytes[at]));
        if (lead.length == 0) {
            return false;
        }
        if (at + lead.length > bytes.size()) {
            return cut;
        }
        const uint8_t lead_byte = static_cast<uint8_t>(bytes[at]);
        uint32_t code = lead.length == 1 ? lead_byte : lead_byte & (0x7F >> lead.length);
        for (size_t i = 1; i < lead.length; ++i) {
            const uint8_t next = static_cast<uint8_t>(bytes[at + i]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (next & 0x3F);
        }
        if (code < lead.least || code > 0x10FFFF || is_surrogate(code) || !is_text_character(code)) {
            return false;
        }
        at += lead.length;
    }
    return true;
}

// Whether `bytes` are UTF-16 text behind its byte-order mark, which tells the
// byte order. A pair that `cut` splits is let pass, as above.
bool is_utf16_text(std::string_view bytes, bool cut) {
    if (bytes.size() < 2) {
        return false;
    }
    const uint8_t first = static_cast<uint8_t>(bytes[0]);
    const uint8_t second = static_cast<uint8_t>(bytes[1]);
    const bool big_endian = first == 0xFE && second == 0xFF;
    if (!big_endian && !(first == 0xFF && second == 0xFE)) {
        return false;
    }
    const auto unit_at = [&](size_t at) {
        const uint32_t high = static_cast<uint8_t>(bytes[big_endian ? at : at + 1]);
        const uint32_t low = static_cast<uint8_t>(bytes[big_endian ? at + 1 : at]);
        return high << 8 | low;
    };
    size_t at = 2;
    while (at + 2 <= bytes.size()) {
        const uint32_t unit = unit_at(at);
        at += 2;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at + 2 > bytes.size()) {
                return cut;
            }
            const uint32_t low = unit_at(at);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            at += 2;
        } else if (is_surrogate(unit) || !is_text_character(unit)) {
            return false;
        }
    }
    return at == bytes.size() || cut;
}

enum class TextKind { NONE, UTF8, UTF16 };

// What kind of text the content's head is, if any.
TextKind text_kind(const std::vector<uint8_t>& content) {
    const std::string_view all = as_text(content);
    const std::string_view head = all.substr(0, FORMAT_HEAD_BYTES);
    const bool cut = head.size() < all.size();
    if (is_utf16_text(head, cut)) {
        return TextKind::UTF16;
    }
    return is_utf8_text(head, cut) ? TextKind::UTF8 : TextKind::NONE;
}

// The record format whose records the content's first non-blank line starts
// as, if it is text.
std::optional<ImageFormat> record_format(const std::vector<uint8_t>& content) {
    TextLines lines(content);
    TextLine first;
    if (!lines.next(first) || !is_utf8_text(first.text, false)) {
        return std::nullopt;
    }
    const char start = first.text[0];
    if (start == ':') {
        return ImageFormat::HEX;
    }
    if ((start == 'S' || start == 's') && first.text.size() >= 2 && first.text[1] >= '0' && first.text[1] <= '9') {
        return ImageFormat::SREC;
    }
    return std::nullopt;
}

}  // namespace

const char* format_word(ImageFormat format) {
    return names_of(format).word;
}

const char* format_name(ImageFormat format) {
    return names_of(format).name;
}

std::optional<ImageFormat> parse_format_word(const std::string& word) {
    for (const FormatNames& names : FORMATS) {
        if (word == names.word) {
            return names.format;
        }
    }
    return std::nullopt;
}

std::optional<ImageFormat> detect_image_format(const std::vector<uint8_t>& content) {
    if (has_elf_magic(content)) {
        return ImageFormat::ELF;
    }
    if (const std::optional<ImageFormat> records = record_format(content)) {
        return records;
    }
    if (text_kind(content) != TextKind::NONE) {
        return std::nullopt;
    }
    return ImageFormat::BIN;
}

std::string text_of_neither_format(const std::vector<uint8_t>& content) {
    const std::string hint = "; --format bin sends the file as it is";
    if (text_kind(content) == TextKind::UTF16) {
        return "the file is UTF-16 text, which Intel HEX and S-records never are: save it as ASCII or UTF-8" + hint;
    }
    TextLines lines(content);
    TextLine first;
    if (!lines.next(first)) {
        return "the file is text holding only white space" + hint;
    }
    return "line " + std::to_string(first.number) + " is text, but neither an Intel HEX record (':') nor an S-record ('S' and a digit)" + hint;
}

std::string what_content_looks_like(const std::vector<uint8_t>& content, std::optional<ImageFormat> looks_like) {
    if (!looks_like) {
        return text_kind(content) == TextKind::UTF16 ? "UTF-16 text" : "plain text";
    }
    return *looks_like == ImageFormat::BIN ? std::string("a raw binary") : format_name(*looks_like);
}
