#include "image_files/elf_image.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace {

constexpr uint8_t ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};

// e_ident: the class and the byte order follow the magic number.
constexpr size_t CLASS_AT = 4;
constexpr size_t BYTE_ORDER_AT = 5;
constexpr uint8_t CLASS_32 = 1;
constexpr uint8_t CLASS_64 = 2;
constexpr uint8_t LITTLE_ENDIAN_ORDER = 1;
constexpr uint8_t BIG_ENDIAN_ORDER = 2;

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_NULL = 0;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint64_t SHF_ALLOC = 0x2;
// When a file has too many sections for the header's fields, section 0
// holds their count (sh_size) and the name table's index (sh_link).
constexpr uint64_t SHN_XINDEX = 0xFFFF;

// Where the fields this reader needs sit, and how wide the address-sized
// ones are, in the file header, a program header and a section header of
// each class.
struct ElfLayout {
    const char* name;
    size_t header_size;
    size_t word_size;
    size_t phoff_at;
    size_t shoff_at;
    size_t phentsize_at;
    size_t phnum_at;
    size_t shentsize_at;
    size_t shnum_at;
    size_t shstrndx_at;
    size_t program_header_size;
    size_t p_offset_at;
    size_t p_vaddr_at;
    size_t p_paddr_at;
    size_t p_filesz_at;
    size_t p_memsz_at;
    size_t section_header_size;
    size_t sh_flags_at;
    size_t sh_addr_at;
    size_t sh_offset_at;
    size_t sh_size_at;
    size_t sh_link_at;
};

constexpr ElfLayout ELF32_LAYOUT = {"ELF32", 52, 4, 28, 32, 42, 44, 46, 48, 50, 32, 4, 8,
                                    12,      16, 20, 40, 8,  12, 16, 20, 24};
constexpr ElfLayout ELF64_LAYOUT = {"ELF64", 64, 8, 32, 40, 54, 56, 58, 60, 62, 56, 8, 16,
                                    24,      32, 40, 64, 8,  16, 24, 32, 40};

// The file's bytes, read in the file's byte order. Callers check the bounds.
struct ElfReader {
    const std::vector<uint8_t>& content;
    const ElfLayout& layout;
    bool big_endian;

    uint64_t read(size_t at, size_t width) const {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const uint8_t byte = content[big_endian ? at + i : at + width - 1 - i];
            value = value << 8 | byte;
        }
        return value;
    }

    uint64_t word(size_t at) const { return read(at, layout.word_size); }
};

struct LoadSegment {
    uint64_t offset;
    uint64_t virtual_address;
    uint64_t physical_address;
    uint64_t file_size;
    uint64_t memory_size;
    std::string origin;
};

struct Section {
    size_t index;
    uint64_t name;  // offset in the section name table
    uint32_t type;
    uint64_t flags;
    uint64_t address;
    uint64_t offset;
    uint64_t size;
    uint64_t link;
};

// A header table: `count` entries of `entry_size` bytes at `offset`.
struct HeaderTable {
    uint64_t offset;
    uint64_t entry_size;
    uint64_t count;
};

// Whether `size` bytes at `offset` lie inside a file of `file_size` bytes,
// without overflow however large either is.
bool lies_within(uint64_t offset, uint64_t size, uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

// Whether [start, start + size) lies within [base, base + room).
bool range_within(uint64_t start, uint64_t size, uint64_t base, uint64_t room) {
    return start >= base && start - base <= room && size <= room - (start - base);
}

std::string header_cut_short(size_t file_size, const std::string& what, size_t needed) {
    return "the ELF header is cut short (" + std::to_string(file_size) + " bytes, " + what + " has " +
           std::to_string(needed) + ")";
}

std::string cut_short(const std::string& what, uint64_t size, uint64_t offset, size_t file_size) {
    return "the file is cut short: " + what + " (" + std::to_string(size) + " bytes at offset " +
           std::to_string(offset) + ") reaches past its end (" + std::to_string(file_size) + " bytes)";
}


// Checks that a table's entries are at least as large as the class's and
// that it lies in the file; false with the reason in `error`.
bool check_table(const char* what, const HeaderTable& table, size_t least_entry_size, const ElfLayout& layout,
                 size_t file_size, std::string& error) {
    if (table.entry_size < least_entry_size) {
        error = std::string(what) + " headers of " + std::to_string(table.entry_size) + " bytes are too short (an " +
                layout.name + " " + what + " header has " + std::to_string(least_entry_size) + ")";
        return false;
    }
    if (table.count > file_size / table.entry_size ||
        !lies_within(table.offset, table.count * table.entry_size, file_size)) {
        error = "the file is cut short: the " + std::string(what) + " header table (" + std::to_string(table.count) +
                " headers of " + std::to_string(table.entry_size) + " bytes at offset " +
                std::to_string(table.offset) + ") reaches past its end (" + std::to_string(file_size) + " bytes)";
        return false;
    }
    return true;
}

std::vector<LoadSegment> load_segments(const ElfReader& file, const HeaderTable& table) {
    const ElfLayout& layout = file.layout;
    std::vector<LoadSegment> segments;
    for (uint64_t index = 0; index < table.count; ++index) {
        const size_t header = static_cast<size_t>(table.offset + index * table.entry_size);
        if (file.read(header, 4) != PT_LOAD) {
            continue;
        }
        segments.push_back(LoadSegment{file.word(header + layout.p_offset_at), file.word(header + layout.p_vaddr_at),
                                       file.word(header + layout.p_paddr_at), file.word(header + layout.p_filesz_at),
                                       file.word(header + layout.p_memsz_at),
                                       "program header " + std::to_string(index)});
    }
    return segments;
}

Section section_at(const ElfReader& file, const HeaderTable& table, size_t index) {
    const ElfLayout& layout = file.layout;
    const size_t header = static_cast<size_t>(table.offset + index * table.entry_size);
    return Section{index,
                   file.read(header, 4),
                   static_cast<uint32_t>(file.read(header + 4, 4)),
                   file.word(header + layout.sh_flags_at),
                   file.word(header + layout.sh_addr_at),
                   file.word(header + layout.sh_offset_at),
                   file.word(header + layout.sh_size_at),
                   file.read(header + layout.sh_link_at, 4)};
}

bool has_file_bytes(const Section& section) {
    return section.type != SHT_NULL && section.type != SHT_NOBITS && section.size > 0;
}

// Longer names than linkers give are no names but damage, as are names with
// other than printable characters; messages do not repeat them.
constexpr size_t LONGEST_SECTION_NAME = 64;

bool is_printable_name(std::vector<uint8_t>::const_iterator first, std::vector<uint8_t>::const_iterator end) {
    return end - first <= static_cast<std::ptrdiff_t>(LONGEST_SECTION_NAME) &&
           std::all_of(first, end, [](uint8_t byte) { return byte > 0x20 && byte < 0x7F; });
}

// "section .text", or "section 3" when the name table cannot name it.
std::string section_origin(const Section& section, const std::optional<Section>& names,
                           const std::vector<uint8_t>& content) {
    const std::string by_index = "section " + std::to_string(section.index);
    if (!names || section.name >= names->size) {
        return by_index;
    }
    const auto first = content.begin() + static_cast<std::ptrdiff_t>(names->offset + section.name);
    const auto end = first + static_cast<std::ptrdiff_t>(names->size - section.name);
    const auto name_end = std::find(first, end, 0);
    if (name_end == first || name_end == end || !is_printable_name(first, name_end)) {
        return by_index;
    }
    return "section " + std::string(first, name_end);
}

// Whether the linker left every physical address zero, as some do: with
// more than one segment, objcopy then places sections at their own
// addresses, so that their load addresses cannot overlap.
bool physical_addresses_left_zero(const ElfReader& file, const HeaderTable& table) {
    size_t loaded = 0;
    for (uint64_t index = 0; index < table.count; ++index) {
        const size_t header = static_cast<size_t>(table.offset + index * table.entry_size);
        if (file.word(header + file.layout.p_paddr_at) != 0) {
            return false;
        }
        if (file.read(header, 4) == PT_LOAD && file.word(header + file.layout.p_memsz_at) != 0) {
            ++loaded;
        }
    }
    return loaded > 1;
}

// The address at which objcopy places a section's bytes: the physical address
// of the first loadable segment that holds the section, by its file offset and
// by its address, plus the section's offset in it; the section's own address
// when no segment holds it.
uint64_t load_address(const Section& section, const std::vector<LoadSegment>& segments) {
    for (const LoadSegment& segment : segments) {
        if (range_within(section.offset, section.size, segment.offset, segment.file_size) &&
            range_within(section.address, section.size, segment.virtual_address, segment.memory_size)) {
            return segment.physical_address + (section.offset - segment.offset);
        }
    }
    return section.address;
}

ImageSegment file_bytes(const std::vector<uint8_t>& content, uint64_t address, uint64_t offset, uint64_t size,
                        std::string origin) {
    const auto first = content.begin() + static_cast<std::ptrdiff_t>(offset);
    return ImageSegment{address, std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(size)),
                        std::move(origin)};
}

// The section header table, with the count and the name table's index that a
// file with very many sections keeps in section 0. Nothing when the file has
// no section headers.
bool section_table(const ElfReader& file, HeaderTable& table, uint64_t& names_index, std::string& error) {
    const ElfLayout& layout = file.layout;
    table = HeaderTable{file.word(layout.shoff_at), file.read(layout.shentsize_at, 2), file.read(layout.shnum_at, 2)};
    names_index = file.read(layout.shstrndx_at, 2);
    if (table.offset == 0) {
        table.count = 0;
        return true;
    }
    if (table.count == 0 || names_index == SHN_XINDEX) {
        const HeaderTable first{table.offset, table.entry_size, 1};
        if (!check_table("section", first, layout.section_header_size, layout, file.content.size(), error)) {
            return false;
        }
        const Section zero = section_at(file, first, 0);
        table.count = table.count == 0 ? zero.size : table.count;
        names_index = names_index == SHN_XINDEX ? zero.link : names_index;
    }
    return table.count == 0 ||
           check_table("section", table, layout.section_header_size, layout, file.content.size(), error);
}

bool read_sections(const ElfReader& file, const HeaderTable& table, uint64_t names_index,
                   const std::vector<LoadSegment>& load, bool by_own_address, std::vector<ImageSegment>& segments,
                   std::string& error) {
    const std::vector<uint8_t>& content = file.content;
    std::optional<Section> names;
    if (names_index < table.count) {
        names = section_at(file, table, static_cast<size_t>(names_index));
        if (!lies_within(names->offset, names->size, content.size())) {
            error = cut_short("the section name table", names->size, names->offset, content.size());
            return false;
        }
    }
    for (size_t index = 1; index < table.count; ++index) {
        const Section section = section_at(file, table, index);
        if (!has_file_bytes(section)) {
            continue;
        }
        const std::string origin = section_origin(section, names, content);
        if (!lies_within(section.offset, section.size, content.size())) {
            error = cut_short(origin, section.size, section.offset, content.size());
            return false;
        }
        if ((section.flags & SHF_ALLOC) != 0) {
            const uint64_t address = by_own_address ? section.address : load_address(section, load);
            segments.push_back(file_bytes(content, address, section.offset, section.size, origin));
        }
    }
    return true;
}

bool read_load_segments(const std::vector<uint8_t>& content, const std::vector<LoadSegment>& load,
                        std::vector<ImageSegment>& segments, std::string& error) {
    for (const LoadSegment& segment : load) {
        if (segment.file_size == 0) {
            continue;
        }
        if (!lies_within(segment.offset, segment.file_size, content.size())) {
            error = cut_short(segment.origin, segment.file_size, segment.offset, content.size());
            return false;
        }
        segments.push_back(
            file_bytes(content, segment.physical_address, segment.offset, segment.file_size, segment.origin));
    }
    return true;
}

}  // namespace

bool parse_elf_image(const std::vector<uint8_t>& content, std::vector<ImageSegment>& segments, std::string& note,
                     std::string& error) {
    segments.clear();
    note.clear();
    if (content.size() < sizeof ELF_MAGIC || std::memcmp(content.data(), ELF_MAGIC, sizeof ELF_MAGIC) != 0) {
        error = "no ELF magic number (7f 45 4c 46) at the start of the file";
        return false;
    }
    if (content.size() <= BYTE_ORDER_AT) {
        error = header_cut_short(content.size(), "an ELF header", ELF32_LAYOUT.header_size);
        return false;
    }
    const uint8_t elf_class = content[CLASS_AT];
    const uint8_t byte_order = content[BYTE_ORDER_AT];
    if (elf_class != CLASS_32 && elf_class != CLASS_64) {
        error = "unknown ELF class " + std::to_string(elf_class) + " (1 is 32-bit, 2 is 64-bit)";
        return false;
    }
    if (byte_order != LITTLE_ENDIAN_ORDER && byte_order != BIG_ENDIAN_ORDER) {
        error = "unknown ELF byte order " + std::to_string(byte_order) + " (1 is little-endian, 2 is big-endian)";
        return false;
    }
    const ElfLayout& layout = elf_class == CLASS_32 ? ELF32_LAYOUT : ELF64_LAYOUT;
    if (content.size() < layout.header_size) {
        error = header_cut_short(content.size(), std::string("an ") + layout.name + " header", layout.header_size);
        return false;
    }

    const ElfReader file{content, layout, byte_order == BIG_ENDIAN_ORDER};
    const HeaderTable programs{file.word(layout.phoff_at), file.read(layout.phentsize_at, 2),
                               file.read(layout.phnum_at, 2)};
    if (programs.count == 0) {
        error = "the ELF file has no program headers: it is no linked program";
        return false;
    }
    if (!check_table("program", programs, layout.program_header_size, layout, content.size(), error)) {
        return false;
    }
    const std::vector<LoadSegment> load = load_segments(file, programs);

    HeaderTable sections;
    uint64_t names_index = 0;
    if (!section_table(file, sections, names_index, error)) {
        return false;
    }
    if (sections.count == 0) {
        note = "no section headers: its loadable segments are sent whole, as its program headers place them";
        return read_load_segments(content, load, segments, error);
    }
    return read_sections(file, sections, names_index, load, physical_addresses_left_zero(file, programs), segments,
                         error);
}
