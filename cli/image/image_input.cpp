#include "cli/image/image_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/binary_standard_input.h"

namespace {

constexpr char STANDARD_INPUT[] = "-";
constexpr size_t MIB = 1024 * 1024;

// Text records take about three characters for a byte of data (16 bytes a
// line: 45 characters of Intel HEX, 48 of S3 records, with CR LF), and an ELF
// file carries headers, symbols and debug information beside its loadable
// bytes. Four times the largest image leaves room for shorter records and
// for those.
constexpr size_t ADDRESSED_FILE_FACTOR = 4;

// Appends from `stream` until `content` holds `limit` bytes or the stream ends.
void read_up_to(std::FILE* stream, size_t limit, std::vector<uint8_t>& content) {
    uint8_t chunk[65536];
    while (content.size() < limit) {
        const size_t count = std::fread(chunk, 1, std::min(sizeof chunk, limit - content.size()), stream);
        if (count == 0) {
            return;
        }
        content.insert(content.end(), chunk, chunk + count);
    }
}

// The size of a regular file, known without reading it; none for anything else.
std::optional<uintmax_t> regular_file_size(const std::string& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    const uintmax_t size = std::filesystem::file_size(file, error);
    return error ? std::nullopt : std::optional<uintmax_t>(size);
}

std::string too_large(const std::string& name, std::optional<uintmax_t> size, ImageFormat format) {
    return name + " is too large: " + (size ? std::to_string(*size) + " bytes, and " : "") + format_name(format) +
           " files may have up to " + std::to_string(largest_image_file_bytes(format) / MIB) + " MiB";
}

}  // namespace

size_t largest_image_file_bytes(ImageFormat format) {
    return format == ImageFormat::BIN ? LARGEST_IMAGE_BYTES : ADDRESSED_FILE_FACTOR * LARGEST_IMAGE_BYTES;
}

std::string image_input_name(const std::string& file) {
    return file == STANDARD_INPUT ? "standard input" : file;
}

bool read_image_input(const std::string& file, std::optional<ImageFormat> forced, const LayoutRules& rules,
                      FlashImage& out, std::string& error) {
    const bool standard_input = file == STANDARD_INPUT;
    const std::string name = image_input_name(file);
    std::FILE* stream = standard_input ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    if (standard_input) {
        read_standard_input_as_bytes();
    }
    out.name = name;
    std::vector<uint8_t> head;
    read_up_to(stream, FORMAT_HEAD_BYTES, head);
    // The file's format is told here, from its head, for the bound and the
    // reader alike. Text of neither record format is refused once read; until
    // then it is bounded as raw bytes are.
    const std::optional<ImageFormat> looks_like = detect_image_format(head);
    const ImageFormat format = forced ? *forced : looks_like.value_or(ImageFormat::BIN);
    const size_t largest = largest_image_file_bytes(format);
    const std::optional<uintmax_t> size = standard_input ? std::nullopt : regular_file_size(file);
    const bool known_too_large = size && *size > largest;
    const bool empty = head.empty();
    size_t bytes_read = head.size();
    bool laid_out = false;
    std::string layout_error;
    if (known_too_large || empty) {
        // Refused below without reading on.
    } else if ((format == ImageFormat::HEX || format == ImageFormat::SREC) && looks_like == format) {
        // The head, then the rest as the records need it, up to one byte past
        // the bound. Past its end a terminal reads on, and would need a second Ctrl-D.
        size_t head_taken = 0;
        const ContentSource source = [&](uint8_t* into, size_t room) {
            if (head_taken < head.size()) {
                const size_t count = std::min(room, head.size() - head_taken);
                std::memcpy(into, head.data() + head_taken, count);
                head_taken += count;
                return count;
            }
            const bool done = bytes_read > largest || std::feof(stream);
            const size_t count = done ? 0 : std::fread(into, 1, std::min(room, largest + 1 - bytes_read), stream);
            bytes_read += count;
            return count;
        };
        laid_out = read_record_file(format, source, rules, out, layout_error);
    } else {
        // Whole (a format forced on a file that looks otherwise too, so that
        // its refusal can say what it looks like), with room for a raw
        // binary's last block, so that it becomes the image without a copy.
        if (size) {
            head.reserve(blocks_for(static_cast<size_t>(*size)) * FLASH_BLOCK_SIZE);
        }
        if (!std::feof(stream)) {
            read_up_to(stream, largest + 1, head);
        }
        bytes_read = head.size();
        // A text head without a record may be blank lines before the first
        // record: such a file is told again, whole.
        const bool told = forced || looks_like;
        laid_out = bytes_read <= largest &&
                   (told ? read_image_file(std::move(head), forced, looks_like, rules, out, layout_error)
                         : read_image_file(std::move(head), forced, rules, out, layout_error));
    }
    const bool failed = std::ferror(stream) != 0;
    const int error_number = errno;
    if (!standard_input) {
        std::fclose(stream);
    }
    if (failed) {
        error = "cannot read " + name + ": " + std::strerror(error_number);
    } else if (known_too_large || bytes_read > largest) {
        error = too_large(name, known_too_large ? size : std::nullopt, format);
    } else if (empty) {
        error = name + " is empty";
    } else if (!laid_out) {
        error = name + ": " + layout_error;
    }
    return error.empty();
}
