// dfut-cli with image files as build tools write them: every format gives
// the device the same flash; a file that cannot be sent is refused before a
// byte reaches the port; a check writes nothing and leaves the device as
// asked.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "protocol/crc16_modbus.h"
#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

using namespace std::chrono_literals;

std::string fixture(const std::string& name) { return std::string(IMAGE_FIXTURES_DIR) + "/" + name; }

sim::Bytes bytes_of(const std::string& path) {
    const std::string text = file_contents(path);
    return sim::Bytes(text.begin(), text.end());
}

std::string crc_of(const sim::Bytes& image) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", crc16_modbus(image.data(), static_cast<int32_t>(image.size())));
    return text;
}

// The bytes of `file` as the device must hold them: the rest of the last
// block filled with `fill`.
sim::Bytes in_flash(const std::string& file, uint8_t fill) {
    sim::Bytes image = bytes_of(file);
    image.resize((image.size() + 1023) / 1024 * 1024, fill);
    return image;
}

// The fixtures are one firmware: 1500 bytes of code at the flash base and 100
// bytes of data at 0x08004800. objcopy's raw binary of it (2148 bytes, the
// gap already 0xFF) is what every format must put into the flash; files with
// addresses fill the rest of the last block as erased flash reads, a raw
// binary with zeros as it always was.
constexpr uint8_t ZERO = 0x00;
constexpr uint8_t ERASED = 0xFF;
const std::string FIRMWARE_LAYOUT = ", 0x08004000-0x08004863, 1600 bytes of data, 1 gap filled";

struct FormatCase {
    const char* what;
    std::vector<std::string> arguments;  // before PORT; "@" stands for the fixtures' folder
    std::string input_file;              // standard input, if any
    std::string content;                 // the fixture whose bytes the flash must hold
    uint8_t fill;
    std::string named;  // the image as the line before the run names it
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.what; }

std::string in_fixtures(std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, IMAGE_FIXTURES_DIR);
    return text;
}

class EveryFormat : public CliTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(EveryFormat, GivesTheDeviceTheSameFlash) {
    const FormatCase& c = GetParam();
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);
    std::vector<std::string> arguments{"-q"};
    for (const std::string& argument : c.arguments) arguments.push_back(in_fixtures(argument));
    arguments.push_back("com4");

    const CliResult run = CliProcess(CliStart{arguments, port_folder, "", false, false, in_fixtures(c.input_file)})
                              .finish();

    const sim::Bytes expected = in_flash(fixture(c.content), c.fill);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(device.written_flash(), expected);
    const std::string crc = crc_of(expected);
    EXPECT_TRUE(std::regex_match(run.err, std::regex("dfut-cli: sending " + regex_escaped(in_fixtures(c.named)) +
                                                     ", CRC " + crc + "\ndfut-cli: updated the device on com4: " +
                                                     std::to_string(expected.size()) +
                                                     " bytes sent in [0-9]+\\.[0-9] s, CRC " + crc +
                                                     " verified, device reset\n")))
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    ImageFiles, EveryFormat,
    testing::Values(
        FormatCase{"raw_binary", {"-i", "@/firmware.bin"}, "", "firmware.bin", ZERO,
                   "@/firmware.bin (raw binary, 2148 bytes of data)"},
        FormatCase{"intel_hex", {"-i", "@/firmware.hex"}, "", "firmware.bin", ERASED,
                   "@/firmware.hex (Intel HEX" + FIRMWARE_LAYOUT + ")"},
        FormatCase{"s_records", {"-i", "@/firmware.srec"}, "", "firmware.bin", ERASED,
                   "@/firmware.srec (S-records" + FIRMWARE_LAYOUT + ")"},
        FormatCase{"elf32_little_endian", {"-i", "@/firmware_arm_le.elf"}, "", "firmware.bin", ERASED,
                   "@/firmware_arm_le.elf (ELF" + FIRMWARE_LAYOUT + ")"},
        FormatCase{"elf32_big_endian", {"-i", "@/firmware_arm_be.elf"}, "", "firmware.bin", ERASED,
                   "@/firmware_arm_be.elf (ELF" + FIRMWARE_LAYOUT + ")"},
        FormatCase{"elf64", {"-i", "@/firmware_x86_64.elf"}, "", "firmware.bin", ERASED,
                   "@/firmware_x86_64.elf (ELF" + FIRMWARE_LAYOUT + ")"},
        FormatCase{"s_records_on_standard_input", {"-i", "-"}, "@/firmware.srec", "firmware.bin", ERASED,
                   "standard input (S-records" + FIRMWARE_LAYOUT + ")"},
        // Filled as erased flash reads, the raw binary gives the flash and CRC of the same build's HEX file.
        FormatCase{"raw_binary_padded_as_erased_flash", {"--pad-byte=0xff", "-i", "@/firmware.bin"}, "",
                   "firmware.bin", ERASED, "@/firmware.bin (raw binary, 2148 bytes of data)"},
        // Forced, the format is not told by the content: the HEX file's text goes out as it is.
        FormatCase{"forced_raw_binary", {"--format=bin", "-i", "@/firmware.hex"}, "", "firmware.hex", ZERO,
                   "@/firmware.hex (raw binary, 4564 bytes of data)"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.what); });

// Intel HEX records, from the flash base's upper half-word 0x0800 on.
const std::string HEX_BASE = ":020000040800F2\n";
const std::string HEX_AT_4000 = ":10400000000102030405060708090A0B0C0D0E0F38\n";
const std::string HEX_AT_4008 = ":10400800000102030405060708090A0B0C0D0E0F30\n";
const std::string HEX_AT_4010_BAD_CHECKSUM = ":10401000101112131415161718191A1B1C1D1E1F29\n";
const std::string HEX_AT_0000 = ":10000000000102030405060708090A0B0C0D0E0F78\n";
const std::string HEX_END = ":00000001FF\n";

struct RefusedCase {
    const char* what;
    std::string content;
    uintmax_t sparse_size;  // instead of content: a file of this size that holds nothing
    bool on_standard_input;
    std::string sentence;  // after "dfut-cli: "; "@" stands for the file
    bool unread;           // refused without reading the file
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }

class RefusedImage : public CliTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedImage, Exits2WithItsSentenceAndSendsNothing) {
    const RefusedCase& c = GetParam();
    const std::string path = port_folder + "/app.hex";
    std::ofstream(path, std::ios::binary) << c.content;
    if (c.sparse_size != 0) std::filesystem::resize_file(path, c.sparse_size);
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    const CliResult run = CliProcess(CliStart{{"-i", c.on_standard_input ? "-" : path, "com4"}, port_folder, "",
                                              false, false, c.on_standard_input ? path : ""})
                              .finish();

    EXPECT_EQ(run.status, 2) << run.err;
    std::string sentence = c.sentence;
    if (const size_t at = sentence.find('@'); at != std::string::npos) sentence.replace(at, 1, path);
    EXPECT_EQ(run.err, "dfut-cli: " + sentence + "\n");
    EXPECT_EQ(device.stats().frames, 0u);
    EXPECT_EQ(device.stats().garbage_bytes, 0u);
    if (c.unread) {
        // Reading even the 64 MiB that the largest image may have would take
        // that much memory. Under AddressSanitizer the figure holds this test's
        // own shadow memory, which the child counts from before its exec.
#if !defined(DFUT_SANITIZED)
        EXPECT_LT(run.peak_memory_kib, 48 * 1024);
#endif
        EXPECT_LT(seconds(run.took), 2.0);
    }
}

constexpr uintmax_t GIB = 1024 * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    ImageFiles, RefusedImage,
    testing::Values(
        RefusedCase{"bad_checksum", HEX_BASE + HEX_AT_4000 + HEX_AT_4010_BAD_CHECKSUM + HEX_END, 0, false,
                    "@: line 3: bad checksum (0x29, the record needs 0x28)", false},
        RefusedCase{"below_the_flash_base", HEX_BASE + HEX_AT_0000 + HEX_END, 0, false,
                    "@: line 2: data starts at 0x08000000, below the device's flash base 0x08004000", false},
        RefusedCase{"past_the_largest_image", ":020000040C00EE\n" + HEX_AT_4000 + HEX_END, 0, false,
                    "@: line 2: data at 0x0c004000-0x0c00400f reaches past the largest image's last address "
                    "0x0c003fff",
                    false},
        RefusedCase{"overlap", HEX_BASE + HEX_AT_4000 + HEX_AT_4008 + HEX_END, 0, false,
                    "@: line 3: data at 0x08004008-0x08004017 overlaps line 2 at 0x08004000-0x0800400f", false},
        // Looks like Intel HEX, so it is never sent as raw bytes.
        RefusedCase{"hex_that_does_not_parse", HEX_BASE + "hello, world\n" + HEX_END, 0, false,
                    "@: line 2: does not start with ':'", false},
        RefusedCase{"s_records_that_do_not_parse", "S0030000FC\nS1130000GG\n", 0, false,
                    "@: line 2: 'G' in column 9 is not a hex digit", false},
        // Text is never flash: only --format bin sends it.
        RefusedCase{"text_of_neither_format", "Release notes\r\n\r\n- starts faster\r\n", 0, false,
                    "@: line 1 is text, but neither an Intel HEX record (':') nor an S-record ('S' and a digit); "
                    "--format bin sends the file as it is",
                    false},
        // Cut short after its data: the section headers at the end are missing.
        RefusedCase{"elf_cut_short", file_contents(fixture("firmware_arm_le.elf")).substr(0, 1780), 0, false,
                    "@: the file is cut short: the section header table (6 headers of 40 bytes at offset 1780) "
                    "reaches past its end (1780 bytes)",
                    false},
        RefusedCase{"empty_standard_input", "", 0, true, "standard input is empty", false},
        RefusedCase{"too_large", "", GIB, false,
                    "@ is too large: 1073741824 bytes, and raw binary files may have up to 64 MiB", true},
        RefusedCase{"too_large_with_addresses", HEX_BASE, GIB, false,
                    "@ is too large: 1073741824 bytes, and Intel HEX files may have up to 256 MiB", true},
        // Of unknown size, standard input is read up to the bound, and no further.
        RefusedCase{"too_large_on_standard_input", "", GIB, true,
                    "standard input is too large: raw binary files may have up to 64 MiB", false}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

// What a file asks for beyond its data, and how dfut-cli names it: a leading
// gap is erased and said to be, a file far larger than its data is refused
// unless allowed, and the pad byte fills whatever no data covers.
const std::string HEX_AT_4100 = ":10410000000102030405060708090A0B0C0D0E0F37\n";
// 16 bytes at the flash base and 16 ending 2 MiB above it.
const std::string HEX_SPARSE = HEX_BASE + HEX_AT_4000 + ":020000040820D2\n" +
                               ":103FF000000102030405060708090A0B0C0D0E0F49\n" + HEX_END;
const std::string SPARSE_LAYOUT = "Intel HEX, 0x08004000-0x08203fff, 32 bytes of data, 1 gap filled";

sim::Bytes counting_up(size_t count) {
    sim::Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// `data` at `offset` from the flash base, the rest of its blocks `fill`.
sim::Bytes flash_with(const sim::Bytes& data, size_t offset, uint8_t fill) {
    sim::Bytes flash((offset + data.size() + 1023) / 1024 * 1024, fill);
    std::copy(data.begin(), data.end(), flash.begin() + static_cast<std::ptrdiff_t>(offset));
    return flash;
}

struct LayoutCase {
    const char* what;
    std::string content;               // of the file
    std::vector<std::string> options;  // before "-i FILE com4"
    int status;
    std::string first_line;  // of standard error, after "dfut-cli: "; "@" stands for the file, {crc} for the image's
    sim::Bytes image;        // the image laid out, for its CRC
    bool written;            // whether the device holds the image after the run
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.what; }

class FileLayout : public CliTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(FileLayout, IsNamedAndBounded) {
    const LayoutCase& c = GetParam();
    const std::string path = port_folder + "/app.hex";
    std::ofstream(path, std::ios::binary) << c.content;
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-q", "--link-timeout=5", "-i", path, "com4"});

    const CliResult run = run_cli(arguments, port_folder);

    EXPECT_EQ(run.status, c.status) << run.err;
    std::string line = "dfut-cli: " + c.first_line;
    line.replace(line.find('@'), 1, path);
    if (const size_t at = line.find("{crc}"); at != std::string::npos) line.replace(at, 5, crc_of(c.image));
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), line);
    EXPECT_EQ(device.written_flash(), c.written ? c.image : sim::Bytes{});
    if (c.status == 2) {
        EXPECT_EQ(device.stats().frames, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ImageFiles, FileLayout,
    testing::Values(
        LayoutCase{"leading_gap", HEX_BASE + HEX_AT_4100 + HEX_END, {}, 0,
                   "sending @ (Intel HEX, 0x08004100-0x0800410f, 16 bytes of data, 0x08004000-0x080040ff erased "
                   "before the data), CRC {crc}",
                   flash_with(counting_up(16), 0x100, ERASED), true},
        LayoutCase{"leading_gap_padded_with_zeros", HEX_BASE + HEX_AT_4100 + HEX_END, {"--pad-byte", "0"}, 0,
                   "sending @ (Intel HEX, 0x08004100-0x0800410f, 16 bytes of data, 0x08004000-0x080040ff erased "
                   "before the data), CRC {crc}",
                   flash_with(counting_up(16), 0x100, ZERO), true},
        // The head that tells a file's format holds only blank lines: the records after it still tell.
        LayoutCase{"first_record_past_the_head", std::string(3000, '\r') + std::string(3000, '\n') + HEX_BASE +
                   HEX_AT_4100 + HEX_END, {}, 0,
                   "sending @ (Intel HEX, 0x08004100-0x0800410f, 16 bytes of data, 0x08004000-0x080040ff erased "
                   "before the data), CRC {crc}",
                   flash_with(counting_up(16), 0x100, ERASED), true},
        LayoutCase{"sparse", HEX_SPARSE, {}, 2,
                   "@: only 32 bytes of data at 0x08004000-0x08203fff, but 2097152 bytes to send from 0x08004000 "
                   "(more than 1 MiB and 4 times the data); --allow-sparse sends it",
                   {}, false},
        // Allowed, it reaches the device, whose 1 MiB of flash cannot hold it: the check goes unanswered.
        LayoutCase{"sparse_allowed", HEX_SPARSE, {"--allow-sparse", "--verify-only", "--stall-timeout=1"}, 3,
                   "checking whether the device holds @ (" + SPARSE_LAYOUT + "), CRC {crc}",
                   [] {
                       sim::Bytes image = flash_with(counting_up(16), 2 * 1024 * 1024 - 16, ERASED);
                       std::copy_n(counting_up(16).begin(), 16, image.begin());
                       return image;
                   }(),
                   false}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.what); });

// --json names each figure for what it counts; "bytes" keeps its first
// meaning, from the flash base to the end of the data.
TEST_F(CliTest, JsonNamesTheImagesFiguresApart) {
    const std::string path = port_folder + "/app.hex";
    std::ofstream(path, std::ios::binary) << HEX_BASE + HEX_AT_4100 + HEX_END;
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"--json", "-i", path, "com4"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json image = nlohmann::json::parse(run.out)["image"];
    EXPECT_EQ(image["bytes"], 0x110);
    EXPECT_EQ(image["data_bytes"], 16);
    EXPECT_EQ(image["bytes_sent"], 1024);
}

// A HEX file of 8 MiB of data, some 23 MB of text, is read with about the
// image's memory: its records are placed as they come, never held together.
TEST_F(CliTest, ReadingALargeHexFileTakesAboutTheImagesMemory) {
#if defined(DFUT_SANITIZED)
    // Under AddressSanitizer the figure holds shadow memory, this test's own
    // among it (the child counts it from before its exec): the plain build
    // measures this.
    GTEST_SKIP() << "peak memory is not the program's own under AddressSanitizer";
#endif
    constexpr size_t DATA_BYTES = 8 * 1024 * 1024;
    const std::string path = port_folder + "/large.hex";
    {
        static const char DIGITS[] = "0123456789ABCDEF";
        std::ofstream file(path, std::ios::binary);
        std::string line;
        for (uint32_t address = 0x08004000; address < 0x08004000 + DATA_BYTES; address += 16) {
            if (address % 0x10000 == 0 || address == 0x08004000) {
                const uint8_t sum = static_cast<uint8_t>(-(2 + 4 + (address >> 24) + (address >> 16 & 0xFF)));
                const uint32_t fields = (address >> 16) << 8 | sum;
                char ela[20];
                std::snprintf(ela, sizeof ela, ":02000004%06X\n", fields);
                file << ela;
            }
            uint8_t record[21] = {16, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0};
            uint8_t sum = 0;
            for (size_t i = 0; i < 20; ++i) {
                if (i >= 4) record[i] = static_cast<uint8_t>(address + i);
                sum = static_cast<uint8_t>(sum + record[i]);
            }
            record[20] = static_cast<uint8_t>(-sum);
            line = ":";
            for (uint8_t byte : record) {
                line += DIGITS[byte >> 4];
                line += DIGITS[byte & 0xF];
            }
            file << line << '\n';
        }
        file << HEX_END;
    }

    // com9 is not present: the image is read and laid out, then the run ends.
    const CliResult run = run_cli({"-q", "-i", path, "com9"}, port_folder);

    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("com9 is not present"), std::string::npos) << run.err;
    EXPECT_GT(std::filesystem::file_size(path), 20u * 1024 * 1024);
    // The image, read whole before the port was looked for, and the program
    // itself; the file's text would be twice the image again.
    EXPECT_GT(run.peak_memory_kib, static_cast<long>(DATA_BYTES / 1024));
    EXPECT_LT(run.peak_memory_kib, static_cast<long>(DATA_BYTES / 1024 + 8 * 1024));
}

// The linker's default script with the code at 0x08004100 loads the ELF and
// program headers at the flash base; the device must get objcopy's image
// instead: erased flash up to the code.
TEST_F(CliTest, ElfWithHeadersInItsFirstSegmentGivesTheDeviceWhatObjcopyGives) {
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"-q", "-i", fixture("firmware_text_at_0x08004100.elf"), "com4"}, port_folder);

    const sim::Bytes objcopy = bytes_of(fixture("firmware_text_at_0x08004100.bin"));
    sim::Bytes expected((0x100 + objcopy.size() + 1023) / 1024 * 1024, ERASED);
    std::copy(objcopy.begin(), objcopy.end(), expected.begin() + 0x100);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(device.written_flash(), expected);
    EXPECT_NE(run.err.find(", CRC " + crc_of(expected) + " verified, device reset\n"), std::string::npos) << run.err;
}

// Without section headers (as `strip --strip-section-headers` leaves a file)
// an ELF file goes by its segments, and the user is told so.
TEST_F(CliTest, ElfWithoutSectionHeadersSaysItGoesByItsSegments) {
    std::string elf = file_contents(fixture("firmware_arm_le.elf"));
    // The ELF32 header's e_shoff (4 bytes at 32) and e_shentsize, e_shnum, e_shstrndx (2 bytes each from 46).
    elf.replace(32, 4, 4, '\0');
    elf.replace(46, 6, 6, '\0');
    const std::string path = port_folder + "/app.elf";
    std::ofstream(path, std::ios::binary) << elf;
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"-q", "-i", path, "com4"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(device.written_flash(), in_flash(fixture("firmware.bin"), ERASED));
    EXPECT_EQ(run.err.find("dfut-cli: " + path + ": no section headers: its loadable segments are sent whole, as its "
                           "program headers place them\ndfut-cli: sending "),
              0u)
        << run.err;
}

// The checks, with the Intel HEX fixture: 2148 bytes of firmware and 0xFF to
// the end of the third block.
struct CheckCase {
    const char* what;
    std::vector<std::string> options;
    bool device_holds_image;  // else its flash is erased
    int status;
    // The two lines on standard error, a regular expression; {image} stands for
    // the file, {crc} for the image's CRC and {erased_crc} for the erased flash's.
    std::string err;
    uint64_t blocks;
    uint64_t verifies;
    uint64_t resets;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.what; }

class Check : public CliTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(Check, WritesOnlyWhenAskedAndLeavesTheDeviceAsAsked) {
    const CheckCase& c = GetParam();
    const std::string image_file = fixture("firmware.hex");
    const sim::Bytes image = in_flash(fixture("firmware.bin"), ERASED);
    const sim::Bytes erased(image.size(), ERASED);
    sim::DeviceOptions options;
    if (c.device_holds_image) options.initial_flash = image;
    sim::SimulatedDevice device(options);
    device.link_as_port(port_folder, 4);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-q", "-i", image_file, "com4"});

    const CliResult run = run_cli(arguments, port_folder);

    EXPECT_EQ(run.status, c.status) << run.err;
    std::string err = c.err;
    const std::pair<std::string, std::string> fields[] = {
        {"{image}", regex_escaped(image_file)}, {"{crc}", crc_of(image)}, {"{erased_crc}", crc_of(erased)}};
    for (const auto& [field, value] : fields) {
        for (size_t at; (at = err.find(field)) != std::string::npos;) err.replace(at, field.size(), value);
    }
    EXPECT_TRUE(std::regex_match(run.err, std::regex(err))) << run.err;
    const sim::DeviceStats stats = device.stats();
    EXPECT_EQ(stats.blocks, c.blocks);
    EXPECT_EQ(stats.verifies, c.verifies);
    EXPECT_EQ(stats.resets, c.resets);
    // Every check asks for the CRC of the image's padded length at the flash base.
    ASSERT_EQ(stats.reported_crcs.size(), 1u);
    EXPECT_EQ(stats.reported_crcs[0].address, sim::FLASH_BASE);
    EXPECT_EQ(stats.reported_crcs[0].length, image.size());
    EXPECT_EQ(device.flash_matches(image), c.device_holds_image || c.blocks > 0);
}

const std::string CHECKING = "dfut-cli: checking whether the device holds {image} \\(Intel HEX" +
                             regex_escaped(FIRMWARE_LAYOUT) + "\\), CRC {crc}";
const std::string SENDING = "dfut-cli: sending {image} \\(Intel HEX" + regex_escaped(FIRMWARE_LAYOUT) +
                            "\\), CRC {crc}\n";
const std::string IN_TIME = "3072 bytes sent in [0-9]+\\.[0-9] s";

INSTANTIATE_TEST_SUITE_P(
    Runs, Check,
    testing::Values(
        CheckCase{"verify_only_device_holds_the_image", {"--verify-only"}, true, 0,
                  CHECKING + "\ndfut-cli: device on com4 holds {image} \\(CRC {crc}\\); device reset\n", 0, 1, 1},
        CheckCase{"verify_only_device_holds_another", {"--verify-only"}, false, 1,
                  CHECKING + "\ndfut-cli: device on com4 holds another image: it reports CRC {erased_crc}, {image} "
                             "has {crc}; nothing written\n",
                  0, 1, 0},
        CheckCase{"verify_only_without_reset", {"--verify-only", "--no-reset"}, true, 0,
                  CHECKING + "\ndfut-cli: device on com4 holds {image} \\(CRC {crc}\\); device left in its update "
                             "mode\n",
                  0, 1, 0},
        CheckCase{"only_if_different_device_holds_the_image", {"--only-if-different"}, true, 0,
                  CHECKING + "; sending it if not\ndfut-cli: device on com4 holds {image} \\(CRC {crc}\\) already, "
                             "nothing written; device reset\n",
                  0, 1, 1},
        CheckCase{"only_if_different_device_holds_another", {"--only-if-different"}, false, 0,
                  CHECKING + "; sending it if not\ndfut-cli: updated the device on com4, which held another image: " +
                      IN_TIME + ", CRC {crc} verified, device reset\n",
                  3, 2, 1},
        CheckCase{"update_without_reset", {"--no-reset"}, false, 0,
                  SENDING + "dfut-cli: updated the device on com4: " + IN_TIME +
                      ", CRC {crc} verified, device left in its update mode\n",
                  3, 1, 0}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.what); });

}  // namespace
