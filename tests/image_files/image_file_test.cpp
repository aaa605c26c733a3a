/*
 * Checks how image files become the bytes sent to the device. read_image_file, read_record_file
 * and lay_out_image turn raw binaries, Intel HEX, S-records and ELF files into a FlashImage whose
 * blocks run from the flash base to the end of the last flash block, filled wherever no data lies.
 * Fixtures of one firmware must give the same blocks in every format and text variant, whole or
 * handed out in pieces through a ContentSource. Chosen fills, address forms, record order and
 * sparse layouts are checked too, and each refusal must carry its exact message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "image_files/image_file.h"
#include "tests/support/case_name.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t DEVICE_FLASH_BASE = 0x08004000;
constexpr size_t LARGEST = 64 * 1024;
// Flash base, the largest image of 64 KiB, no chosen fill (each format keeps its own), and sparse
// images not allowed; the Fill and SparseImage tests vary the last two fields.
const LayoutRules DEVICE{DEVICE_FLASH_BASE, LARGEST, std::nullopt, false};

// A missing fixture fails the test but still returns empty bytes, so the caller goes on and fails
// on the content.
Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(IMAGE_FIXTURES_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cuts a fixture to its first count bytes, giving the cut-short ELF files of the refusals.
Bytes first_bytes(const std::string& name, size_t count) {
    Bytes bytes = fixture(name);
    bytes.resize(count);
    return bytes;
}

// The little-endian ARM fixture's ELF32 header and section headers: the
// section header table's offset, the count and the name table's index, and
// where .text's size lies.
constexpr size_t ELF32_SHOFF_AT = 32;
constexpr size_t ELF32_SHNUM_AT = 48;
constexpr size_t ELF32_SHSTRNDX_AT = 50;
// The section header table at 1780, plus one 40-byte entry to reach the second (.text), plus 20
// for sh_size within the entry.
constexpr size_t FIXTURE_TEXT_SIZE_AT = 1780 + 40 + 20;

// Writes the width low bytes of value, least significant first.
void put_little_endian(Bytes& bytes, size_t at, uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// What `strip --strip-section-headers` makes of a little-endian ELF32 file.
Bytes without_section_headers(Bytes elf) {
    put_little_endian(elf, ELF32_SHOFF_AT, 0, 4);
    put_little_endian(elf, ELF32_SHNUM_AT, 0, 2);
    put_little_endian(elf, ELF32_SHSTRNDX_AT, 0, 2);
    return elf;
}

// Makes .text claim size bytes; 0x10000 makes it reach past the 2020-byte file in the
// elf_section_cut_off refusal.
Bytes with_text_size(Bytes elf, uint32_t size) {
    put_little_endian(elf, FIXTURE_TEXT_SIZE_AT, size, 4);
    return elf;
}

Bytes text(const std::string& lines) {
    return Bytes(lines.begin(), lines.end());
}

// The fixtures are one firmware: 1500 bytes of code at the flash base and 100
// bytes of data loaded at 0x08004800. objcopy's raw binary of it, gap filled
// with 0xFF, is the reference for every other format.
struct SameFirmware {
    const char* what;
    const char* file;
    ImageFormat format;
    const char* description;
};

// Lets gtest name a failing case by its what.
void PrintTo(const SameFirmware& c, std::ostream* out) { *out << c.what; }

class EveryFormat : public testing::TestWithParam<SameFirmware> {};

TEST_P(EveryFormat, GivesTheSameImage) {
    const SameFirmware& c = GetParam();
    FlashImage file;
    std::string error;
    ASSERT_TRUE(read_image_file(fixture(c.file), std::nullopt, DEVICE, file, error)) << error;
    EXPECT_EQ(file.format, c.format);
    EXPECT_EQ(describe_flash_image(file), c.description);
    EXPECT_EQ(file.data_start, DEVICE_FLASH_BASE);
    // One past the last data byte: 100 bytes of data at 0x08004800 end before 0x08004864. The
    // descriptions give the last byte, 0x08004863.
    EXPECT_EQ(file.data_end, 0x08004864u);

    Bytes expected = fixture("firmware.bin");
    // 2148 bytes round up to three flash blocks. A raw binary's tail is filled with zeros and the
    // other formats' with the erased byte, as the Fill test shows.
    expected.resize(3 * FLASH_BLOCK_SIZE, c.format == ImageFormat::BIN ? ZERO_FILL : ERASED_BYTE);
    // A raw binary has no addresses, so data bytes and gaps are checked only for the other
    // formats: 1500 + 100 bytes and one gap between code and data.
    if (c.format != ImageFormat::BIN) {
        EXPECT_EQ(file.data_bytes, 1600u);
        EXPECT_EQ(file.gaps_filled, 1u);
    }
    EXPECT_EQ(file.blocks, expected);
}

INSTANTIATE_TEST_SUITE_P(
    ImageFiles, EveryFormat,
    testing::Values(SameFirmware{"raw_binary", "firmware.bin", ImageFormat::BIN, "raw binary, 2148 bytes of data"},
                    SameFirmware{"intel_hex", "firmware.hex", ImageFormat::HEX, "Intel HEX, 0x08004000-0x08004863, "
                                                                                  "1600 bytes of data, 1 gap filled"},
                    SameFirmware{"srec", "firmware.srec", ImageFormat::SREC, "S-records, 0x08004000-0x08004863, "
                                                                               "1600 bytes of data, 1 gap filled"},
                    SameFirmware{"elf32_arm_little_endian", "firmware_arm_le.elf", ImageFormat::ELF,
                                 "ELF, 0x08004000-0x08004863, 1600 bytes of data, 1 gap filled"},
                    SameFirmware{"elf32_arm_big_endian", "firmware_arm_be.elf", ImageFormat::ELF,
                                 "ELF, 0x08004000-0x08004863, 1600 bytes of data, 1 gap filled"},
                    SameFirmware{"elf64_x86_64", "firmware_x86_64.elf", ImageFormat::ELF,
                                 "ELF, 0x08004000-0x08004863, 1600 bytes of data, 1 gap filled"}),
    case_name<SameFirmware>);

// Stripped of its section headers, the ELF must still give objcopy's bytes, going by its program
// headers, and must say so in the note.
TEST(ElfWithoutSectionHeaders, GoesByItsSegmentsAndSaysSo) {
    FlashImage file;
    std::string error;
    ASSERT_TRUE(read_image_file(without_section_headers(fixture("firmware_arm_le.elf")), std::nullopt, DEVICE, file,
                                error))
        << error;
    Bytes expected = fixture("firmware.bin");
    expected.resize(3 * FLASH_BLOCK_SIZE, ERASED_BYTE);
    EXPECT_EQ(file.blocks, expected);
    EXPECT_EQ(file.note, "no section headers: its loadable segments are sent whole, as its program headers place them");

    // Reading the whole fixture into the same FlashImage must clear the note, so a note never
    // carries over from an earlier read.
    ASSERT_TRUE(read_image_file(fixture("firmware_arm_le.elf"), std::nullopt, DEVICE, file, error));
    EXPECT_EQ(file.note, "");
}

// A source that hands out `text` in pieces of `piece` bytes at most, however
// much room the reader offers.
ContentSource pieces_of(const std::string& text, size_t piece) {
    // at is the lambda's own position, kept across calls by mutable. Each call hands out no more
    // than piece, room or what is left, so it returns 0 once everything has been handed out.
    return [text, piece, at = size_t{0}](uint8_t* into, size_t room) mutable {
        const size_t count = std::min({piece, room, text.size() - at});
        std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), count, into);
        at += count;
        return count;
    };
}

// The record fixtures as other editors and systems leave them. Every variant
// must read as the original does, told by its content and forced alike, and
// read in pieces as dfut-cli reads files, cut anywhere (a CR from its LF, a
// Ctrl-Z from the end).
struct TextVariant {
    const char* what;
    std::string (*change)(std::string text);
};

void PrintTo(const TextVariant& c, std::ostream* out) { *out << c.what; }

// The search goes on after the inserted text, so a replacement that contains from (CR LF into CR
// LF and a tab) is not replaced again.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string byte_order_mark(std::string text) { return "\xEF\xBB\xBF" + text; }
// Blank lines of spaces and tabs before the first record, and a tab after every line break.
std::string indented(std::string text) { return "\r\n \t\r\n  " + replaced(text, "\r\n", "\r\n\t"); }
std::string lf_ends(std::string text) { return replaced(text, "\r\n", "\n"); }
std::string cr_ends(std::string text) { return replaced(text, "\r\n", "\r"); }
std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
std::string dos_end(std::string text) { return text + "\x1A"; }
std::string dos_end_on_the_last_line(std::string text) {
    // Trailing line breaks are cut so that the Ctrl-Z sits on the last record's own line, with a
    // line break and more Ctrl-Z after it.
    return text.substr(0, text.find_last_not_of("\r\n") + 1) + "\x1A\r\n\x1A\x1A";
}
// Every change combined on one text, applied from the innermost call outwards.
std::string all_at_once(std::string text) { return dos_end(byte_order_mark(indented(lowercase(cr_ends(text))))); }

class TextVariants : public testing::TestWithParam<TextVariant> {};

TEST_P(TextVariants, ReadAsTheOriginal) {
    Bytes expected = fixture("firmware.bin");
    expected.resize(3 * FLASH_BLOCK_SIZE, ERASED_BYTE);
    const std::pair<const char*, ImageFormat> originals[] = {{"firmware.hex", ImageFormat::HEX},
                                                             {"firmware.srec", ImageFormat::SREC}};
    for (const auto& [name, format] : originals) {
        const Bytes original = fixture(name);
        const std::string changed = GetParam().change(std::string(original.begin(), original.end()));
        // A variant that left the fixture unchanged would prove nothing, so it fails here.
        ASSERT_NE(text(changed), original) << name;
        // An empty optional means the format is told from the content; the other pass forces the
        // fixture's own format.
        for (const std::optional<ImageFormat> forced : {std::optional<ImageFormat>(), std::optional(format)}) {
            FlashImage file;
            std::string error;
            ASSERT_TRUE(read_image_file(text(changed), forced, DEVICE, file, error))
                << name << (forced ? " forced" : "") << ": " << error;
            EXPECT_EQ(file.format, format) << name;
            EXPECT_EQ(file.blocks, expected) << name << (forced ? " forced" : "");
        }
        // Pieces of 1 and 3 bytes cut CR from LF and split a trailing Ctrl-Z run from the rest.
        for (size_t piece : {size_t{1}, size_t{3}}) {
            FlashImage file;
            std::string error;
            ASSERT_TRUE(read_record_file(format, pieces_of(changed, piece), DEVICE, file, error))
                << name << " in pieces of " << piece << ": " << error;
            EXPECT_EQ(file.blocks, expected) << name << " in pieces of " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ImageFiles, TextVariants,
                         testing::Values(TextVariant{"byte_order_mark", byte_order_mark},
                                         TextVariant{"leading_blanks", indented},
                                         TextVariant{"lf_line_ends", lf_ends},
                                         TextVariant{"cr_line_ends", cr_ends},
                                         TextVariant{"lowercase", lowercase},
                                         TextVariant{"dos_end_of_file", dos_end},
                                         TextVariant{"dos_end_on_the_last_line", dos_end_on_the_last_line},
                                         TextVariant{"all_at_once", all_at_once}),
                         case_name<TextVariant>);

// The two bytes 11 22 at 0x1000, addressed in each way the record formats have.
struct AddressForm {
    const char* what;
    const char* content;
};

TEST(RecordAddresses, EveryFormPlacesTheDataAlike) {
    const AddressForm forms[] = {
        {"hex, 16-bit offset", ":021000001122BB\n:00000001FF\n"},
        {"hex, extended segment address", ":020000020100FB\n:020000001122CB\n:00000001FF\n"},
        {"hex, extended linear address", ":020000040000FA\n:021000001122BB\n:00000001FF\n"},
        {"srec, S1 and S9", "S0050000686929\nS10510001122B7\nS5030001FB\nS9030000FC\n"},
        {"srec, S2 and S8", "S2060010001122B6\nS804000000FB\n"},
        {"srec, S3 and S7", "S307000010001122B5\nS70500000000FA\n"},
    };
    Bytes expected(FLASH_BLOCK_SIZE, ERASED_BYTE);
    expected[0] = 0x11;
    expected[1] = 0x22;
    for (const AddressForm& form : forms) {
        FlashImage file;
        std::string error;
        // The flash base is 0x1000 here, so the two bytes land at the start of the only block and
        // data_end is one past them.
        ASSERT_TRUE(read_image_file(text(form.content), std::nullopt, LayoutRules{0x1000, LARGEST, std::nullopt, false},
                                    file, error))
            << form.what << ": " << error;
        EXPECT_EQ(file.blocks, expected) << form.what;
        EXPECT_EQ(file.data_end, 0x1002u) << form.what;
    }
}

TEST(HexLayout, FillsTheSpaceBeforeAndBetweenTheDataAndNamesIt) {
    // 4 bytes at base + 0x10, 2 at base + 0x400.
    const Bytes hex = text(":020000040800F2\n:0440100001020304A2\n:024400000506AF\n:00000001FF\n");
    FlashImage file;
    std::string error;
    ASSERT_TRUE(read_image_file(hex, std::nullopt, DEVICE, file, error)) << error;

    // Data ends at base + 0x401, so 0x402 bytes need two blocks. The space before base + 0x10 is
    // named as erased in the description, and only the space between the two runs counts as a gap.
    Bytes expected(2 * FLASH_BLOCK_SIZE, ERASED_BYTE);
    const Bytes first = {1, 2, 3, 4};
    std::copy(first.begin(), first.end(), expected.begin() + 0x10);
    expected[0x400] = 5;
    expected[0x401] = 6;
    EXPECT_EQ(file.blocks, expected);
    EXPECT_EQ(file.data_bytes, 6u);
    EXPECT_EQ(file.gaps_filled, 1u);
    EXPECT_EQ(describe_flash_image(file),
              "Intel HEX, 0x08004010-0x08004401, 6 bytes of data, 1 gap filled, "
              "0x08004000-0x0800400f erased before the data");
}

// The fill chosen instead of the format's own: a raw binary filled as erased
// flash reads gives the flash of the same build's HEX file, and a HEX file's
// gap and last block take the fill too.
struct FillCase {
    const char* what;
    const char* file;
    std::optional<uint8_t> fill;
    uint8_t gap;   // between the code and the data, 0x080045dc-0x080047ff
    uint8_t tail;  // the rest of the last block
};

// A raw binary holds in its gap whatever the file has (0xFF from objcopy), so a chosen fill
// changes only its tail; the other formats take the chosen fill in the gap as well.
TEST(Fill, IsTheFormatsOwnUnlessChosen) {
    const FillCase cases[] = {
        {"raw binary", "firmware.bin", std::nullopt, ERASED_BYTE, ZERO_FILL},
        {"raw binary filled as erased flash", "firmware.bin", 0xFF, ERASED_BYTE, ERASED_BYTE},
        {"Intel HEX", "firmware.hex", std::nullopt, ERASED_BYTE, ERASED_BYTE},
        {"Intel HEX filled with zeros", "firmware.hex", 0x00, ZERO_FILL, ZERO_FILL},
        {"ELF filled with 0x5a", "firmware_arm_le.elf", 0x5A, 0x5A, 0x5A},
    };
    // objcopy's raw binary holds 0xFF in the gap.
    const Bytes raw = fixture("firmware.bin");
    for (const FillCase& c : cases) {
        FlashImage file;
        std::string error;
        const LayoutRules rules{DEVICE_FLASH_BASE, LARGEST, c.fill, false};
        ASSERT_TRUE(read_image_file(fixture(c.file), std::nullopt, rules, file, error))
            << c.what << ": " << error;
        Bytes expected = raw;
        // Bytes 1500 to 0x7FF from the base are the gap between code and data.
        std::fill(expected.begin() + 1500, expected.begin() + 0x800, c.gap);
        expected.resize(3 * FLASH_BLOCK_SIZE, c.tail);
        EXPECT_EQ(file.blocks, expected) << c.what;
    }
}

// Intel HEX for `data` at `address`, 16 bytes a record, each line ended by CR LF.
std::string hex_records(const Bytes& data, uint32_t address) {
    // Each record is the count, the offset's high and low bytes, the type, the data and a checksum
    // that makes all its bytes sum to 0 modulo 256. A type 0x04 record gives the upper 16 address
    // bits once, and data offsets keep only the low 16 bits, so the data must stay inside that one
    // 64 KiB window.
    static const char DIGITS[] = "0123456789ABCDEF";
    auto record = [](uint8_t type, uint16_t offset, const uint8_t* bytes, size_t count) {
        Bytes fields = {static_cast<uint8_t>(count), static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                        type};
        fields.insert(fields.end(), bytes, bytes + count);
        uint8_t sum = 0;
        for (uint8_t byte : fields) sum = static_cast<uint8_t>(sum + byte);
        fields.push_back(static_cast<uint8_t>(-sum));
        std::string line = ":";
        for (uint8_t byte : fields) {
            line += DIGITS[byte >> 4];
            line += DIGITS[byte & 0xF];
        }
        return line + "\r\n";
    };
    const uint8_t upper[] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)};
    std::string text = record(0x04, 0, upper, 2);
    for (size_t at = 0; at < data.size(); at += 16) {
        const size_t count = std::min<size_t>(16, data.size() - at);
        text += record(0x00, static_cast<uint16_t>(address + at), data.data() + at, count);
    }
    return text + record(0x01, 0, nullptr, 0);
}

// 48 KiB of data: some 140 KiB of records, more than a reader takes at once,
// handed out in pieces that cut lines (and CR LF) anywhere.
TEST(RecordFileInPieces, ReadsAsTheWholeFileDoes) {
    Bytes data(48 * 1024);
    // Bytes that vary along the whole data, so a misplaced or dropped piece changes the blocks.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::string hex = hex_records(data, DEVICE_FLASH_BASE);
    ASSERT_GT(hex.size(), 128u * 1024);

    // 65537 is more than 64 KiB, so the reader must also take a piece larger than that in its
    // stride.
    for (size_t piece : {size_t{1}, size_t{1000}, size_t{65537}}) {
        FlashImage file;
        std::string error;
        ASSERT_TRUE(read_record_file(ImageFormat::HEX, pieces_of(hex, piece), DEVICE, file, error)) << error;
        EXPECT_EQ(file.blocks, data) << piece;
        EXPECT_EQ(file.gaps_filled, 0u);
    }

    // Line 2001 of 3075, after a blank one, broken: its number counted across
    // every piece, a CR LF cut apart counted once.
    std::string broken = "\r\n" + hex;
    size_t line_start = 0;
    for (int line = 1; line < 2001; ++line) line_start = broken.find('\n', line_start) + 1;
    // Character 9 is the first data digit after ':', the count, the offset and the type; flipping
    // it between '0' and '1' changes the data but not the checksum.
    broken[line_start + 9] = broken[line_start + 9] == '0' ? '1' : '0';
    for (size_t piece : {size_t{1}, size_t{1000}}) {
        FlashImage file;
        std::string error;
        EXPECT_FALSE(read_record_file(ImageFormat::HEX, pieces_of(broken, piece), DEVICE, file, error));
        // Only the fixed start is compared, since the rest of the message depends on the changed
        // byte.
        EXPECT_EQ(error.substr(0, 24), "line 2001: bad checksum ") << piece;
    }
}

TEST(RecordFileInPieces, PlacesRecordsInAnyOrder) {
    Bytes data(4 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    const std::string hex = hex_records(data, DEVICE_FLASH_BASE);
    // The data records backwards, between the address record and the end.
    std::vector<std::string> lines;
    for (size_t at = 0; at < hex.size();) {
        const size_t end = hex.find('\n', at) + 1;
        lines.push_back(hex.substr(at, end - at));
        at = end;
    }
    // The first line (the address record) and the last (the end record) stay in place; only the
    // data records are reversed.
    std::reverse(lines.begin() + 1, lines.end() - 1);
    std::string backwards;
    for (const std::string& line : lines) backwards += line;

    FlashImage file;
    std::string error;
    ASSERT_TRUE(read_image_file(text(backwards), std::nullopt, DEVICE, file, error)) << error;
    EXPECT_EQ(file.blocks, data);
    EXPECT_EQ(file.gaps_filled, 0u);
    EXPECT_EQ(file.data_end, DEVICE_FLASH_BASE + data.size());
}

// An image whose blocks exceed 1 MiB and four times its data is refused
// unless allowed; below either bound it goes out.
struct SparseCase {
    // The case's data lies at two places: data_bytes of it at the flash base and 16 bytes more at
    // last_at.
    const char* what;
    size_t data_bytes;  // at the flash base
    uint32_t last_at;   // 16 bytes more at this offset from the flash base
    bool allowed;
    std::string error;  // none: laid out
};

TEST(SparseImage, IsRefusedUnlessAllowed) {
    constexpr uint32_t MIB = 1024 * 1024;
    // Refused only past both bounds: 1 MiB of blocks exactly is still accepted, and 512 KiB of
    // data in 2 MiB is exactly a quarter and goes out, while 524272 bytes in 2 MiB is less than a
    // quarter and is refused.
    const SparseCase cases[] = {
        {"a gap up to 1 MiB", 16, MIB - 16, false, ""},
        {"past 1 MiB, a quarter data", 512 * 1024 - 16, 2 * MIB - 16, false, ""},
        {"past 1 MiB, less than a quarter data", 512 * 1024 - 32, 2 * MIB - 16, false,
         "only 524272 bytes of data at 0x08004000-0x08203fff, but 2097152 bytes to send from 0x08004000 "
         "(more than 1 MiB and 4 times the data); --allow-sparse sends it"},
        {"32 bytes at both ends of 64 MiB", 16, 64 * MIB - 16, false,
         "only 32 bytes of data at 0x08004000-0x0c003fff, but 67108864 bytes to send from 0x08004000 "
         "(more than 1 MiB and 4 times the data); --allow-sparse sends it"},
        {"32 bytes at both ends of 64 MiB, allowed", 16, 64 * MIB - 16, true, ""},
    };
    for (const SparseCase& c : cases) {
        const std::vector<ImageSegment> segments = {
            {DEVICE_FLASH_BASE, Bytes(c.data_bytes, 0x11), "first"},
            {DEVICE_FLASH_BASE + c.last_at, Bytes(16, 0x22), "last"},
        };
        FlashImage image;
        std::string error;
        const bool laid_out =
            lay_out_image(segments, LayoutRules{DEVICE_FLASH_BASE, 64 * MIB, std::nullopt, c.allowed}, image, error);
        EXPECT_EQ(laid_out, c.error.empty()) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        if (laid_out) {
            // Blocks run to last_at rounded up to the next 1024 boundary: MIB - 16 gives 1 MiB.
            EXPECT_EQ(image.blocks.size(), c.last_at + size_t{1024} - c.last_at % 1024) << c.what;
            EXPECT_EQ(image.data_bytes, c.data_bytes + 16) << c.what;
        }
    }
}

struct Refusal {
    const char* what;
    Bytes content;
    std::optional<ImageFormat> forced;
    std::string error;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.what; }

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithTheExactReason) {
    const Refusal& c = GetParam();
    FlashImage file;
    std::string error;
    EXPECT_FALSE(read_image_file(c.content, c.forced, DEVICE, file, error));
    EXPECT_EQ(error, c.error);
}

// Each starts well, so that the fault is found where it is, not on line 1.
const char HEX_START[] = ":020000040800F2\n";
const char HEX_END[] = ":00000001FF\n";

// Lines count from 1 and columns as an editor shows them. When a forced format does not fit, the
// message adds what the file looks like. The largest image's last address, 0x08013fff, is the
// flash base plus 64 KiB minus one.
std::vector<Refusal> refusals() {
    const std::string start = HEX_START;
    return {
        {"hex_bad_checksum", text(start + ":0400000001020304F1\n" + HEX_END), std::nullopt,
         "line 2: bad checksum (0xf1, the record needs 0xf2)"},
        {"hex_odd_digits", text(start + ":0400000001020304F\n" + HEX_END), std::nullopt,
         "line 2: odd number of hex digits (17)"},
        {"hex_not_a_digit", text(start + ":040000000102G304F2\n" + HEX_END), std::nullopt,
         "line 2: 'G' in column 14 is not a hex digit"},
        // Columns as an editor shows them: a leading tab counts, the byte-order mark does not.
        {"hex_not_a_digit_indented", text("\xEF\xBB\xBF\t:040000000102G304F2\n" + std::string(HEX_END)),
         std::nullopt, "line 1: 'G' in column 15 is not a hex digit"},
        {"hex_control_byte", text(start + ":0400000001\x01" "0304F2\n" + HEX_END), std::nullopt,
         "line 2: byte 0x01 in column 12 is not a hex digit"},
        {"hex_bad_length", text(start + ":0500000001020304F1\n" + HEX_END), std::nullopt,
         "line 2: bad length (the record announces 5 data bytes, the line holds 4)"},
        {"hex_too_short", text(start + ":000000\n" + HEX_END), std::nullopt,
         "line 2: record too short (3 bytes, a record has at least 5)"},
        {"hex_bad_address_record", text(":0300000408000EE3\n" + std::string(HEX_END)), std::nullopt,
         "line 1: bad length (a type 0x04 record carries 2 data bytes, this one 3)"},
        {"hex_unknown_type", text(start + ":00000006FA\n" + HEX_END), std::nullopt,
         "line 2: unknown record type 0x06"},
        {"hex_missing_colon", text(start + "\n0400000001020304F2\n" + HEX_END), std::nullopt,
         "line 3: does not start with ':'"},
        {"hex_no_end_of_file", text(start + ":0400000001020304F2\n"), std::nullopt,
         "no end-of-file record: the file may be cut short"},
        {"hex_data_after_end", text(start + HEX_END + ":0400000001020304F2\n"), std::nullopt,
         "line 3: data after the end-of-file record of line 2"},
        {"srec_bad_checksum", text("S3090800400001020304A5\nS70500000000FA\n"), std::nullopt,
         "line 1: bad checksum (0xa5, the record needs 0xa4)"},
        {"srec_bad_length", text("S30A0800400001020304A4\nS70500000000FA\n"), std::nullopt,
         "line 1: bad length (the record announces 10 bytes after its count, the line holds 9)"},
        {"srec_no_room_for_address", text("S1020000\nS9030000FC\n"), std::nullopt,
         "line 1: bad length (an S1 record needs at least 3 bytes for its address and checksum, "
         "this one announces 2)"},
        {"srec_unknown_type", text("S3090800400001020304A4\nS4030000FC\n"), std::nullopt,
         "line 2: unknown record type S4"},
        {"srec_wrong_count", text("S3090800400001020304A4\nS5030002FA\nS70500000000FA\n"), std::nullopt,
         "line 2: the record counts 2 data records, the file has 1 before it"},
        {"srec_no_end", text("S3090800400001020304A4\n"), std::nullopt,
         "no end record (S7, S8 or S9): the file may be cut short"},
        {"below_the_flash_base", text(start + ":0400000001020304F2\n" + HEX_END), std::nullopt,
         "line 2: data starts at 0x08000000, below the device's flash base 0x08004000"},
        {"past_the_largest_image", text(":020000040801F1\n:103FF800000102030405060708090A0B0C0D0E0F41\n" +
                                        std::string(HEX_END)),
         std::nullopt,
         "line 2: data at 0x08013ff8-0x08014007 reaches past the largest image's last address 0x08013fff"},
        {"at_the_last_address", text(":02000004FFFFFC\n:01FFFF00AA57\n" + std::string(HEX_END)), std::nullopt,
         "line 2: data at 0xffffffff-0xffffffff reaches past the largest image's last address 0x08013fff"},
        {"overlap", text(":020000040800F2\n:10400000000102030405060708090A0B0C0D0E0F38\n:044008000A0B0C0D86\n" +
                         std::string(HEX_END)),
         std::nullopt, "line 3: data at 0x08004008-0x0800400b overlaps line 2 at 0x08004000-0x0800400f"},
        {"overlap_of_joined_records",
         text(":020000040800F2\n:10400000000102030405060708090A0B0C0D0E0F38\n"
              ":10401000000102030405060708090A0B0C0D0E0F28\n:04401C000A0B0C0D72\n" +
              std::string(HEX_END)),
         std::nullopt, "line 4: data at 0x0800401c-0x0800401f overlaps line 2 to line 3 at 0x08004000-0x0800401f"},
        {"overlap_with_a_later_address",
         text(":020000040800F2\n:10401000000102030405060708090A0B0C0D0E0F28\n"
              ":10400800000102030405060708090A0B0C0D0E0F30\n" + std::string(HEX_END)),
         std::nullopt, "line 3: data at 0x08004008-0x08004017 overlaps line 2 at 0x08004010-0x0800401f"},
        {"empty_file", Bytes{}, std::nullopt, "the file is empty"},
        {"no_data", text(HEX_END), std::nullopt, "the file holds no data"},
        {"raw_binary_too_large", Bytes(LARGEST + 1, 0), std::nullopt,
         "the image is 65537 bytes, more than the largest of 65536"},
        {"text_of_neither_format", text("\r\n  Release notes\r\n:00000001FF\r\n"), std::nullopt,
         "line 2 is text, but neither an Intel HEX record (':') nor an S-record ('S' and a digit); "
         "--format bin sends the file as it is"},
        {"white_space_only", text(" \r\n\t\n"), std::nullopt,
         "the file is text holding only white space; --format bin sends the file as it is"},
        {"utf16_records", Bytes{0xFF, 0xFE, ':', 0, '0', 0, '0', 0, '\r', 0, '\n', 0}, std::nullopt,
         "the file is UTF-16 text, which Intel HEX and S-records never are: save it as ASCII or UTF-8; "
         "--format bin sends the file as it is"},
        {"binary_forced_as_hex", fixture("firmware.bin"), ImageFormat::HEX,
         "line 1: does not start with ':'; the file looks like a raw binary"},
        {"s_records_forced_as_hex", fixture("firmware.srec"), ImageFormat::HEX,
         "line 1: does not start with ':'; the file looks like S-records"},
        {"hex_forced_as_elf", fixture("firmware.hex"), ImageFormat::ELF,
         "no ELF magic number (7f 45 4c 46) at the start of the file; the file looks like Intel HEX"},
        {"ctrl_z_inside_the_records", text(start + "\x1A" + HEX_END), std::nullopt,
         "line 2: does not start with ':'"},
        {"elf_header_cut_short", first_bytes("firmware_arm_le.elf", 40), std::nullopt,
         "the ELF header is cut short (40 bytes, an ELF32 header has 52)"},
        {"elf64_header_cut_short", first_bytes("firmware_x86_64.elf", 60), std::nullopt,
         "the ELF header is cut short (60 bytes, an ELF64 header has 64)"},
        {"elf_program_headers_cut_off", first_bytes("firmware_arm_be.elf", 80), std::nullopt,
         "the file is cut short: the program header table (2 headers of 32 bytes at offset 52) reaches past its end "
         "(80 bytes)"},
        {"elf_section_headers_cut_off", first_bytes("firmware_arm_le.elf", 2000), std::nullopt,
         "the file is cut short: the section header table (6 headers of 40 bytes at offset 1780) reaches past its "
         "end (2000 bytes)"},
        {"elf_section_cut_off", with_text_size(fixture("firmware_arm_le.elf"), 0x10000), std::nullopt,
         "the file is cut short: section .text (65536 bytes at offset 116) reaches past its end (2020 bytes)"},
        {"elf_segment_cut_off", without_section_headers(first_bytes("firmware_arm_le.elf", 1000)), std::nullopt,
         "the file is cut short: program header 0 (1500 bytes at offset 116) reaches past its end (1000 bytes)"},
    };
}

// refusals() runs once, when the suite is set up, so its fixture reads happen then and not inside
// each test.
INSTANTIATE_TEST_SUITE_P(ImageFiles, Refused, testing::ValuesIn(refusals()), case_name<Refusal>);

}  // namespace
