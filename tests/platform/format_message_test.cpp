// Message texts for the error codes the layer sets.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// Asks for the system's text for `code`, with no source, language 0 and no inserts. The result is
// the number of characters stored, not counting the terminator.
DWORD format(DWORD code, char* buffer, DWORD size) {
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, size, nullptr);
}

// For each listed code, the text must be 3 to 79 characters long and form a single line closed by
// CR LF.
TEST(FormatMessage, EveryCodeTheLayerSetsHasAShortLineEndingInCrLf) {
    const DWORD codes[] = {ERROR_FILE_NOT_FOUND,        ERROR_PATH_NOT_FOUND,         ERROR_ACCESS_DENIED,
                           ERROR_INVALID_HANDLE,        ERROR_NOT_ENOUGH_MEMORY,      ERROR_INVALID_DATA,
                           ERROR_NOT_READY,             ERROR_GEN_FAILURE,            ERROR_SHARING_VIOLATION,
                           ERROR_NOT_SUPPORTED,         ERROR_INVALID_PARAMETER,      ERROR_INSUFFICIENT_BUFFER,
                           ERROR_INVALID_WINDOW_HANDLE, ERROR_CANNOT_FIND_WND_CLASS,  ERROR_CLASS_ALREADY_EXISTS,
                           ERROR_CONTROL_ID_NOT_FOUND,  ERROR_RESOURCE_DATA_NOT_FOUND, ERROR_RESOURCE_TYPE_NOT_FOUND,
                           ERROR_RESOURCE_NAME_NOT_FOUND};
    for (DWORD code : codes) {
        char buffer[200];
        const DWORD stored = format(code, buffer, sizeof buffer);
        const std::string text = buffer;
        EXPECT_EQ(stored, text.size()) << "code " << code;
        EXPECT_GT(text.size(), 2u) << "code " << code;
        EXPECT_LT(text.size(), 80u) << "code " << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "code " << code;
        // The first CR or LF has to be the closing CR, so no line break comes earlier.
        EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2) << "one line, code " << code;
    }
}

// `length` is the text's size without its terminator. With room for only `length` characters the
// call must fail with ERROR_INSUFFICIENT_BUFFER and leave the buffer untouched. With `length + 1`
// it stores the text and its NUL. For a 20-character text, size 20 fails, and size 21 puts the NUL
// at index 20 and leaves index 21 as '#'.
TEST(FormatMessage, ATextThatDoesNotFitIsNotStored) {
    char probe[200];
    const DWORD length = format(ERROR_ACCESS_DENIED, probe, sizeof probe);
    ASSERT_GT(length, 0u);

    char buffer[200];
    std::memset(buffer, '#', sizeof buffer);
    // The last error is cleared first, so the check below sees only what this call set.
    SetLastError(0);
    EXPECT_EQ(format(ERROR_ACCESS_DENIED, buffer, length), 0u);  // no room for the terminator
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));

    EXPECT_EQ(format(ERROR_ACCESS_DENIED, buffer, length + 1), length);
    EXPECT_EQ(std::string(buffer), std::string(probe));
    EXPECT_EQ(buffer[length + 1], '#');
}

TEST(FormatMessage, UnknownCodesAndOtherSourcesGiveNothing) {
    char buffer[200] = "untouched";
    // A code with no known text stores nothing and fails with ERROR_MR_MID_NOT_FOUND.
    EXPECT_EQ(format(0x80070005u, buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    constexpr DWORD ALLOCATE_BUFFER = 0x100;
    // With the allocating flag added, the call is refused as an invalid parameter and the buffer
    // keeps its text.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0, buffer,
                             sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
