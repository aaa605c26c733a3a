#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_files/image_format.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ImageFormatWords, NameEachFormatAndReadBack) {
    for (ImageFormat format : {ImageFormat::BIN, ImageFormat::HEX, ImageFormat::SREC, ImageFormat::ELF}) {
        EXPECT_EQ(parse_format_word(format_word(format)), format) << format_word(format);
    }
    EXPECT_STREQ(format_word(ImageFormat::SREC), "srec");
    EXPECT_STREQ(format_name(ImageFormat::HEX), "Intel HEX");
    EXPECT_STREQ(format_name(ImageFormat::BIN), "raw binary");
    EXPECT_EQ(parse_format_word("ihex"), std::nullopt);
    EXPECT_EQ(parse_format_word("HEX"), std::nullopt);
    EXPECT_EQ(parse_format_word(""), std::nullopt);
}

struct Detection {
    const char* what;
    std::string content;
    ImageFormat expected;
};

TEST(DetectImageFormat, ByMagicOrFirstLine) {
    const Detection cases[] = {
        {"ELF magic", std::string("\x7F" "ELF\x01\x01", 6), ImageFormat::ELF},
        {"ELF magic cut short", std::string("\x7F" "EL", 3), ImageFormat::BIN},
        {"hex", ":020000040800F2\n:00000001FF\n", ImageFormat::HEX},
        {"hex after blank lines, CR LF", "\r\n  \r\n:00000001FF\r\n", ImageFormat::HEX},
        {"hex broken further on stays hex", ":020000040800F2\n\x01\x02garbage\n", ImageFormat::HEX},
        {"hex first line broken stays hex", ":02000004080", ImageFormat::HEX},
        {"srec", "S0050000686929\nS9030000FC\n", ImageFormat::SREC},
        {"S without a digit", "Some notes\n", ImageFormat::BIN},
        {"colon then binary bytes", std::string(":\x00\x50\x00\x20\n", 6), ImageFormat::BIN},
        {"vector table", std::string("\x00\x50\x00\x20\xC1\x40\x00\x08", 8), ImageFormat::BIN},
        {"only blank lines", "\n\r\n \t\n", ImageFormat::BIN},
    };
    for (const Detection& c : cases) {
        EXPECT_EQ(detect_image_format(bytes_of(c.content)), c.expected) << c.what;
    }
}

}  // namespace
