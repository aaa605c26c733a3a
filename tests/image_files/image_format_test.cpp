/*
 * Checks the image-format helpers in two ways. Each format's short word must parse back to the
 * same format, and parsing accepts only those exact words. A table of byte buffers is then run
 * through detect_image_format, which recognises ELF by its magic and Intel HEX or S-record by the
 * first non-blank line. Readable text of neither format yields no format, and anything else is
 * taken as raw binary. Only the first FORMAT_HEAD_BYTES bytes decide the result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "image_files/image_format.h"

namespace {

// Copies the characters byte for byte, so embedded NULs survive when the string was built with an
// explicit length.
std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ImageFormatWords, NameEachFormatAndReadBack) {
    for (ImageFormat format : {ImageFormat::BIN, ImageFormat::HEX, ImageFormat::SREC, ImageFormat::ELF}) {
        // Streaming the word labels a failed round trip with the format it came from.
        EXPECT_EQ(parse_format_word(format_word(format)), format) << format_word(format);
    }
    EXPECT_STREQ(format_word(ImageFormat::SREC), "srec");
    EXPECT_STREQ(format_name(ImageFormat::HEX), "Intel HEX");
    EXPECT_STREQ(format_name(ImageFormat::BIN), "raw binary");
    // Parsing is exact: no aliases, no uppercase, and an empty word gives no format.
    EXPECT_EQ(parse_format_word("ihex"), std::nullopt);
    EXPECT_EQ(parse_format_word("HEX"), std::nullopt);
    EXPECT_EQ(parse_format_word(""), std::nullopt);
}

struct Detection {
    const char* what;
    std::string content;
    std::optional<ImageFormat> expected;  // nothing: text of neither record format
};

// Named so the table reads as text of neither record format rather than a bare nullopt.
const std::optional<ImageFormat> NEITHER = std::nullopt;

TEST(DetectImageFormat, ByMagicOrFirstLineAndNeverTakesTextForBinary) {
    const std::string bom = "\xEF\xBB\xBF";
    // Strings holding NUL bytes are built with explicit lengths, since a literal would stop at the
    // first NUL. Literals are split after hex escapes such as "\x7F" "ELF" because a following hex
    // digit would otherwise extend the escape. The last three cases show that only the head is
    // judged. Binary bytes past FORMAT_HEAD_BYTES leave text as text, and a UTF-8 sequence cut by
    // the head's end is tolerated. One cut by the file's end makes the content binary.
    const Detection cases[] = {
        {"ELF magic", std::string("\x7F" "ELF\x01\x01", 6), ImageFormat::ELF},
        {"ELF magic cut short", std::string("\x7F" "EL", 3), ImageFormat::BIN},
        {"hex", ":020000040800F2\n:00000001FF\n", ImageFormat::HEX},
        {"hex after blank lines, CR LF", "\r\n  \r\n:00000001FF\r\n", ImageFormat::HEX},
        {"hex behind a byte-order mark", bom + ":00000001FF\r\n", ImageFormat::HEX},
        {"hex indented by a tab", "\t:00000001FF\n", ImageFormat::HEX},
        {"hex with CR line ends", "\r\r:020000040800F2\r:00000001FF\r", ImageFormat::HEX},
        {"hex broken further on stays hex", ":020000040800F2\n\x01\x02garbage\n", ImageFormat::HEX},
        {"hex first line broken stays hex", ":02000004080", ImageFormat::HEX},
        {"srec", "S0050000686929\nS9030000FC\n", ImageFormat::SREC},
        {"srec in lowercase after blanks", bom + "  \n s0050000686929\ns9030000fc\n", ImageFormat::SREC},
        {"prose", "Some notes\n", NEITHER},
        {"UTF-8 prose behind a byte-order mark", bom + "Gr\xC3\xBC\xC3\x9F" "e\r\n", NEITHER},
        {"only blank lines", "\n\r\n \t\n", NEITHER},
        {"text ended by Ctrl-Z", "notes\r\n\x1A", NEITHER},
        {"UTF-16 hex", std::string("\xFF\xFE:\0" "0\0" "1\0\r\0\n\0", 12), NEITHER},
        {"UTF-16 big-endian hex", std::string("\xFE\xFF\0:\0" "0\0" "1", 8), NEITHER},
        {"colon then binary bytes", std::string(":\x00\x50\x00\x20\n", 6), ImageFormat::BIN},
        {"vector table", std::string("\x00\x50\x00\x20\xC1\x40\x00\x08", 8), ImageFormat::BIN},
        {"erased flash", "\xFF\xFF\xFF\xFF", ImageFormat::BIN},
        {"text with an escape byte", "notes \x1B[1m\n", ImageFormat::BIN},
        {"overlong UTF-8", "notes \xC0\xAF\n", ImageFormat::BIN},
        {"UTF-16 mark before binary", std::string("\xFF\xFE\x00\x00\x01\x00", 6), ImageFormat::BIN},
        {"text in the head, binary after it", std::string(FORMAT_HEAD_BYTES, 'x') + std::string(8, '\0'), NEITHER},
        {"a character cut by the head's end", std::string(FORMAT_HEAD_BYTES - 1, 'x') + "\xC3\xBC", NEITHER},
        {"a character cut by the file's end", "notes \xC3", ImageFormat::BIN},
    };
    for (const Detection& c : cases) {
        // Each case's label names a failing row.
        EXPECT_EQ(detect_image_format(bytes_of(c.content)), c.expected) << c.what;
    }
}

}  // namespace
