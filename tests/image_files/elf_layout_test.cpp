// ELF files as real linkers lay firmware out, built at test time with the
// real binutils, must give the device exactly what `objcopy -O binary
// --gap-fill 0xff` makes of them: the allocated sections at their load
// addresses, never the ELF and program headers that a linker puts at the
// start of a segment, nothing of .bss or NOLOAD sections.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "image_files/image_file.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_path.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t DEVICE_FLASH_BASE = 0x08004000;
constexpr size_t LARGEST = 64 * 1024 * 1024;

// Code, constants, initialised data, zeroed data and data that survives a
// reset; the byte patterns only need to differ from each other.
const char FIRMWARE_SOURCE[] = R"(
    .globl _start
    .section .text
_start:
    .set i, 0
    .rept 300
    .byte (i * 37 + 11) & 0xff
    .set i, i + 1
    .endr
    .section .rodata
    .ascii "constant data"
    .section .data
    .set i, 0
    .rept 40
    .byte (i * 5 + 200) & 0xff
    .set i, i + 1
    .endr
    .section .bss
    .space 64
    .section .noinit, "aw", %nobits
    .space 32
)";

// A microcontroller's usual script: code and constants in flash, data run
// in RAM but loaded behind the constants, zeroed and surviving data in RAM.
const char DATA_PLACED_WITH_AT[] = R"(
MEMORY {
  FLASH (rx) : ORIGIN = 0x08004000, LENGTH = 64K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
SECTIONS {
  .text : { *(.text) } > FLASH
  .rodata : { *(.rodata) } > FLASH
  .noinit (NOLOAD) : { *(.noinit) } > RAM
  .data : { *(.data) } > RAM AT> FLASH
  .bss : { *(.bss) } > RAM
}
)";

// One segment each for code, constants (behind a gap) and data.
const char SEVERAL_SEGMENTS[] = R"(
PHDRS {
  code PT_LOAD;
  constants PT_LOAD;
  data PT_LOAD;
}
SECTIONS {
  .text 0x08004000 : { *(.text) } :code
  .rodata 0x08004800 : { *(.rodata) } :constants
  .data 0x20000000 : AT(0x08005000) { *(.data) } :data
  .bss : { *(.bss) } :data
  .noinit (NOLOAD) : { *(.noinit) } :data
}
)";

struct Toolchain {
    std::string prefix;
    std::vector<std::string> assembler_options;
    std::vector<std::string> linker_options;
};

const Toolchain ARM_LITTLE_ENDIAN = {"arm-none-eabi-", {}, {}};
const Toolchain ARM_BIG_ENDIAN = {"arm-none-eabi-", {"-EB"}, {"-EB"}};
const Toolchain X86_64 = {"", {"--64"}, {"-m", "elf_x86_64"}};

struct LinkerLayout {
    const char* what;
    Toolchain tools;
    std::vector<std::string> placement;  // linker options; a script, if any, follows them
    std::string script;
    uint32_t first_address;     // of objcopy's first byte
    bool headers_in_a_segment;  // the case's point: the linker loads the ELF headers
    bool physical_addresses_zeroed;  // as some linkers leave them (little-endian ELF32 only)
};

void PrintTo(const LinkerLayout& c, std::ostream* out) { *out << c.what; }

struct ToolRun {
    int status;
    std::string output;
};

ToolRun run_tool(std::vector<std::string> args) {
    ChildStart start;
    start.args = std::move(args);
    ChildProcess tool(start);
    const ChildEnd end = tool.finish();
    return ToolRun{end.exited ? end.status : -1, tool.out() + tool.err()};
}

// Sets every program header's p_paddr of a little-endian ELF32 file to zero.
void zero_physical_addresses(const std::string& path) {
    std::fstream elf(path, std::ios::binary | std::ios::in | std::ios::out);
    const auto field = [&](std::streamoff at, size_t width) {
        uint8_t bytes[4] = {};
        elf.seekg(at);
        elf.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(width));
        return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    };
    const uint32_t table = field(28, 4);  // e_phoff; e_phentsize and e_phnum follow at 42 and 44
    const uint32_t entry_size = field(42, 2);
    const uint32_t count = field(44, 2);
    for (uint32_t index = 0; index < count; ++index) {
        elf.seekp(table + index * entry_size + 12);  // p_paddr
        elf.write("\0\0\0\0", 4);
    }
    ASSERT_TRUE(elf.good()) << path;
}

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// objcopy's image as the device's flash holds it from its base: 0xFF up to
// objcopy's first byte and to the end of the last block.
Bytes in_flash(Bytes objcopy_image, uint32_t first_address) {
    Bytes flash(first_address - DEVICE_FLASH_BASE, ERASED_BYTE);
    flash.insert(flash.end(), objcopy_image.begin(), objcopy_image.end());
    flash.resize((flash.size() + FLASH_BLOCK_SIZE - 1) / FLASH_BLOCK_SIZE * FLASH_BLOCK_SIZE, ERASED_BYTE);
    return flash;
}

class LinkerLayouts : public testing::TestWithParam<LinkerLayout> {
protected:
    void SetUp() override { std::filesystem::create_directories(folder_); }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    // Runs a tool of the case's toolchain; false (and a failure) when it fails.
    bool run(const std::string& tool, std::vector<std::string> args) {
        args.insert(args.begin(), GetParam().tools.prefix + tool);
        const ToolRun ran = run_tool(args);
        EXPECT_EQ(ran.status, 0) << args[0] << ": " << ran.output;
        return ran.status == 0;
    }

private:
    std::string folder_ = temp_path(std::string("elf_layout_") + GetParam().what);
};

TEST_P(LinkerLayouts, GiveTheDeviceWhatObjcopyGives) {
    const LinkerLayout& c = GetParam();
    std::ofstream(path("firmware.s")) << FIRMWARE_SOURCE;
    std::vector<std::string> link = c.tools.linker_options;
    link.insert(link.end(), c.placement.begin(), c.placement.end());
    if (!c.script.empty()) {
        std::ofstream(path("firmware.ld")) << c.script;
        link.insert(link.end(), {"-T", path("firmware.ld")});
    }
    link.insert(link.end(), {path("firmware.o"), "-o", path("firmware.elf")});
    std::vector<std::string> assemble = c.tools.assembler_options;
    assemble.insert(assemble.end(), {path("firmware.s"), "-o", path("firmware.o")});
    ASSERT_TRUE(run("as", assemble) && run("ld", link));
    if (c.physical_addresses_zeroed) {
        zero_physical_addresses(path("firmware.elf"));
    }
    ASSERT_TRUE(run("objcopy", {"-O", "binary", "--gap-fill", "0xff", path("firmware.elf"), path("firmware.bin")}));

    // The layout is the one the case is about: whether a loadable segment's file bytes start with the ELF
    // header (offset 0, a file size not 0).
    const ToolRun segments = run_tool({"readelf", "--program-headers", "--wide", path("firmware.elf")});
    ASSERT_EQ(segments.status, 0) << segments.output;
    EXPECT_EQ(std::regex_search(segments.output, std::regex("LOAD +0x0+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x0*[1-9a-f]")), c.headers_in_a_segment)
        << segments.output;

    FlashImage file;
    std::string error;
    ASSERT_TRUE(read_image_file(file_bytes(path("firmware.elf")), std::nullopt,
                                LayoutRules{DEVICE_FLASH_BASE, LARGEST, std::nullopt, false}, file, error))
        << error;
    EXPECT_EQ(file.format, ImageFormat::ELF);
    EXPECT_EQ(file.note, "");
    EXPECT_EQ(file.data_start, c.first_address);
    const Bytes expected = in_flash(file_bytes(path("firmware.bin")), c.first_address);
    ASSERT_EQ(file.blocks.size(), expected.size());
    const auto differ = std::mismatch(expected.begin(), expected.end(), file.blocks.begin());
    EXPECT_TRUE(differ.first == expected.end()) << "first difference at flash base + 0x" << std::hex
                                                << (differ.first - expected.begin());
}

INSTANTIATE_TEST_SUITE_P(
    ImageFiles, LinkerLayouts,
    testing::Values(
        LinkerLayout{"text_at_0x08004100", ARM_LITTLE_ENDIAN, {"-Ttext=0x08004100"}, "", 0x08004100, true, false},
        // A 64 KiB page puts the headers' segment at 0x08000000, below the flash.
        LinkerLayout{"headers_below_the_base", ARM_LITTLE_ENDIAN, {"-z", "max-page-size=0x10000",
                     "-Ttext=0x08004000"}, "", 0x08004000, true, false},
        LinkerLayout{"data_placed_with_at", ARM_LITTLE_ENDIAN, {}, DATA_PLACED_WITH_AT, 0x08004000, false, false},
        LinkerLayout{"several_segments", ARM_LITTLE_ENDIAN, {}, SEVERAL_SEGMENTS, 0x08004000, false, false},
        // objcopy then takes the sections' own addresses, here their load addresses too.
        LinkerLayout{"physical_addresses_zeroed", ARM_LITTLE_ENDIAN, {"-Ttext=0x08004100"}, "", 0x08004100, true,
                     true},
        LinkerLayout{"big_endian_text_at_0x08004100", ARM_BIG_ENDIAN, {"-Ttext=0x08004100"}, "", 0x08004100, true,
                     false},
        LinkerLayout{"big_endian_data_placed_with_at", ARM_BIG_ENDIAN, {}, DATA_PLACED_WITH_AT, 0x08004000, false,
                     false},
        // Four segments, the first the headers' alone at 0x08003000.
        LinkerLayout{"elf64_headers_below_the_base", X86_64, {"-Ttext=0x08004100"}, "", 0x08004100, true, false},
        LinkerLayout{"elf64_data_placed_with_at", X86_64, {}, DATA_PLACED_WITH_AT, 0x08004000, false, false}),
    case_name<LinkerLayout>);

}  // namespace
