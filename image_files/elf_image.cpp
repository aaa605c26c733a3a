#include "image_files/elf_image.h"

namespace {

// e_ident: the class and the byte order follow the magic number.
constexpr size_t CLASS_AT = 4;
constexpr size_t BYTE_ORDER_AT = 5;
constexpr uint8_t CLASS_32 = 1;
constexpr uint8_t CLASS_64 = 2;
constexpr uint8_t LITTLE_ENDIAN_ORDER = 1;
constexpr uint8_t BIG_ENDIAN_ORDER = 2;
constexpr uint32_t PT_LOAD = 1;

// Where the fields this reader needs sit, and how wide the address-sized
// ones are, in the file header and in a program header of each class.
struct ElfLayout {
    const char* name;
    size_t header_size;
    size_t word_size;
    size_t phoff_at;
    size_t phentsize_at;
    size_t phnum_at;
    size_t program_header_size;
    size_t p_offset_at;
    size_t p_paddr_at;
    size_t p_filesz_at;
};

constexpr ElfLayout ELF32_LAYOUT = {"ELF32", 52, 4, 28, 42, 44, 32, 4, 12, 16};
constexpr ElfLayout ELF64_LAYOUT = {"ELF64", 64, 8, 32, 54, 56, 56, 8, 24, 32};

// The file's bytes, read in the file's byte order. Callers check the bounds.
struct ElfReader {
    const std::vector<uint8_t>& content;
    bool big_endian;

    uint64_t read(size_t at, size_t width) const {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const uint8_t byte = content[big_endian ? at + i : at + width - 1 - i];
            value = value << 8 | byte;
        }
        return value;
    }
};

// Whether `size` bytes at `offset` lie inside a file of `file_size` bytes,
// without overflow however large either is.
bool lies_within(uint64_t offset, uint64_t size, uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

std::string cut_short_message(size_t file_size, const std::string& what, size_t needed) {
    return "the ELF header is cut short (" + std::to_string(file_size) + " bytes, " + what + " has " +
           std::to_string(needed) + ")";
}

}  // namespace

bool parse_elf_image(const std::vector<uint8_t>& content, std::vector<ImageSegment>& segments, std::string& error) {
    segments.clear();
    if (content.size() <= BYTE_ORDER_AT) {
        error = cut_short_message(content.size(), "an ELF header", ELF32_LAYOUT.header_size);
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
        error = cut_short_message(content.size(), std::string("an ") + layout.name + " header", layout.header_size);
        return false;
    }

    const ElfReader file{content, byte_order == BIG_ENDIAN_ORDER};
    const uint64_t table_offset = file.read(layout.phoff_at, layout.word_size);
    const uint64_t entry_size = file.read(layout.phentsize_at, 2);
    const uint64_t count = file.read(layout.phnum_at, 2);
    if (count == 0) {
        error = "the ELF file has no program headers: it is no linked program";
        return false;
    }
    if (entry_size < layout.program_header_size) {
        error = "program headers of " + std::to_string(entry_size) + " bytes are too short (an " + layout.name +
                " program header has " + std::to_string(layout.program_header_size) + ")";
        return false;
    }
    if (!lies_within(table_offset, count * entry_size, content.size())) {
        error = "the program header table (" + std::to_string(count) + " headers at offset " +
                std::to_string(table_offset) + ") reaches past the end of the file (" +
                std::to_string(content.size()) + " bytes)";
        return false;
    }

    for (uint64_t index = 0; index < count; ++index) {
        const size_t header = static_cast<size_t>(table_offset + index * entry_size);
        const uint64_t file_size = file.read(header + layout.p_filesz_at, layout.word_size);
        if (file.read(header, 4) != PT_LOAD || file_size == 0) {
            continue;
        }
        const uint64_t offset = file.read(header + layout.p_offset_at, layout.word_size);
        const std::string origin = "program header " + std::to_string(index);
        if (!lies_within(offset, file_size, content.size())) {
            error = origin + " reaches past the end of the file (" + std::to_string(file_size) + " bytes at offset " +
                    std::to_string(offset) + ", the file has " + std::to_string(content.size()) + ")";
            return false;
        }
        const auto first = content.begin() + static_cast<std::ptrdiff_t>(offset);
        segments.push_back(ImageSegment{file.read(header + layout.p_paddr_at, layout.word_size),
                                        std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(file_size)),
                                        origin});
    }
    return true;
}
