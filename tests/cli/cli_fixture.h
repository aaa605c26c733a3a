#pragma once

// What the tests of dfut-cli share: each test's own port folder
// (DFUT_COMPORTS), the carried image as dfut-cli names it, and the reading of
// its sentences.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sim/device_frames.h"
#include "tests/support/carried_image.h"
#include "tests/support/port_folder.h"

// A port folder of the test's own, open to every user so that a run as the
// user nobody finds its ports there.
class CliTest : public testing::Test {
protected:
    std::string entry(int number) const { return ports.entry(number); }

    PortFolder ports;
    const std::string& port_folder = ports.path();
};

// The carried image: its bytes before the padding, its blocks, and the CRC
// that the device must report for it.
inline int carried_image_bytes() { return static_cast<int>(std::filesystem::file_size(DFUT_FIRMWARE_FILE)); }
inline int carried_image_blocks() { return static_cast<int>(carried_image().size() / 1024); }
constexpr char CARRIED_CRC[] = "0x315b";

inline std::string carried_image_line() {
    return "dfut-cli: sending the carried image (raw binary, " + std::to_string(carried_image_bytes()) +
           " bytes of data), CRC " + CARRIED_CRC + "\n";
}

inline std::string file_contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The last line of a text, without its "\n".
inline std::string last_line(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);  // npos + 1: the whole text
}

// `text` to be matched as it is within a regular expression.
inline std::string regex_escaped(const std::string& text) {
    static const std::regex SPECIAL(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, SPECIAL, R"(\$&)");
}

inline double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Where a sentence says the run stood: "block 12 of 102 (0x8006c00)".
struct BlockPosition {
    int block = 0;
    int blocks = 0;
    std::string address;  // as written
};

inline std::optional<BlockPosition> block_position(const std::string& text) {
    static const std::regex POSITION(R"(block ([0-9]+) of ([0-9]+) \((0x[0-9a-f]+)\))");
    std::smatch match;
    if (!std::regex_search(text, match, POSITION)) return std::nullopt;
    return BlockPosition{std::stoi(match[1]), std::stoi(match[2]), match[3]};
}

// The device address of a block, as dfut-cli writes it.
inline std::string block_address(int block) {
    std::ostringstream text;
    text << "0x" << std::hex << sim::FLASH_BASE + static_cast<uint32_t>(block - 1) * 1024;
    return text.str();
}
