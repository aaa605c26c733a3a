// ELF files as a user may hand them over, or as a damaged download leaves
// them. Whatever the headers claim, every segment read must be bytes of the
// file and lay out as they say; a file with section headers gives sections
// only, so never the headers themselves, and is refused once cut anywhere
// into its section header table; only a file without section headers goes by
// its segments, and says so.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/image_layout_checks.h"
#include "image_files/elf_image.h"

namespace {

// A field of the ELF header, in the byte order the file names; 0 when the
// file is too short to hold it.
uint64_t header_field(const std::vector<uint8_t>& content, size_t at, size_t width) {
    if (content.size() < at + width) {
        return 0;
    }
    const bool big_endian = content[5] == 2;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value = value << 8 | content[big_endian ? at + i : at + width - 1 - i];
    }
    return value;
}

struct SectionTable {
    uint64_t offset;
    uint64_t entry_size;
    uint64_t count;
};

SectionTable section_table(const std::vector<uint8_t>& content) {
    const bool elf64 = content.size() > 4 && content[4] == 2;
    return elf64 ? SectionTable{header_field(content, 40, 8), header_field(content, 58, 2),
                                header_field(content, 60, 2)}
                 : SectionTable{header_field(content, 32, 4), header_field(content, 46, 2),
                                header_field(content, 48, 2)};
}

void check_read(const std::vector<uint8_t>& content, const std::vector<ImageSegment>& segments,
                const std::string& note) {
    static const uint8_t MAGIC[] = {0x7F, 'E', 'L', 'F'};
    require(content.size() >= 4 && std::equal(MAGIC, MAGIC + 4, content.begin()), "an ELF file has the magic number");
    for (const ImageSegment& segment : segments) {
        const std::boyer_moore_horspool_searcher<std::vector<uint8_t>::const_iterator> searcher(
            segment.bytes.begin(), segment.bytes.end());
        require(std::search(content.begin(), content.end(), searcher) != content.end(),
                "every segment is bytes of the file");
    }
    check_layout(segments);

    const SectionTable table = section_table(content);
    if (table.offset == 0) {
        require(!note.empty(), "a file without section headers says it goes by its segments");
    }
    if (!note.empty()) {
        require(table.offset == 0 || table.count == 0, "only a file without section headers goes by its segments");
        return;
    }
    for (const ImageSegment& segment : segments) {
        require(segment.origin.rfind("section ", 0) == 0, "a file with section headers gives sections only");
    }
    if (table.count != 0) {
        const uint64_t table_end = table.offset + table.count * table.entry_size;
        require(table_end <= content.size(), "the section header table lies in the file");
        const std::vector<uint8_t> cut(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(table_end - 1));
        std::vector<ImageSegment> cut_segments;
        std::string cut_note;
        std::string error;
        require(!parse_elf_image(cut, cut_segments, cut_note, error), "a file cut into its section headers is refused");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> content(data, data + size);
    std::vector<ImageSegment> segments;
    std::string note;
    std::string error;
    if (!parse_elf_image(content, segments, note, error)) {
        require_one_line(error);
    } else {
        check_read(content, segments, note);
    }
    check_read_as(content, ImageFormat::ELF);
    return 0;
}
