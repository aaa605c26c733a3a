/*
 * Checks that load_firmware_image fills an UpdateJob from a resource blob installed through the
 * platform test hook. The image is zero-padded to whole 1024-byte blocks and based at 0x08004000.
 * With no blob installed, the loader uses the carried firmware file, and the test compares it with
 * that file on disk. A blob without a usable BINFILE resource of type 10 leaves the job empty and
 * prints nothing. The caller owns job.image and frees it with delete[].
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "job/firmware_image.h"
#include "platform/linux/system/test_hooks.h"
#include "tests/support/res_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t RCDATA = 10;

class FirmwareImage : public testing::Test {
protected:
    // Clears the hook so a later test that installs nothing sees the carried firmware rather than
    // a stale blob.
    void TearDown() override { dfut_platform::set_resource_data(nullptr, 0); }

    // Loads the image from the given resources into a fresh job, capturing the trace.
    UpdateJob load_from(const Bytes& resources) {
        // Only a pointer is handed over, so the vector must outlive the load.
        dfut_platform::set_resource_data(resources.data(), resources.size());
        return load();
    }

    UpdateJob load() {
        UpdateJob job{};
        // Stdout is captured around the load alone, so trace_text holds just the loader's output.
        testing::internal::CaptureStdout();
        load_firmware_image(job);
        trace_text = testing::internal::GetCapturedStdout();
        return job;
    }

    std::string trace_text;
};

Bytes counting_bytes(size_t length) {
    Bytes bytes(length);
    // Values run 1 to 251 and are never zero, so the zero padding cannot be mistaken for data.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i % 251 + 1);
    return bytes;
}

TEST_F(FirmwareImage, PadsToWholeBlocksWithZeros) {
    const struct {
        size_t length;
        int32_t image_size;
    } cases[] = {{1, 1024}, {1024, 1024}, {1025, 2048}};
    for (const auto& c : cases) {
        const Bytes data = counting_bytes(c.length);
        // Other resources around BINFILE must not confuse the lookup.
        ResBuilder res;
        // The type-5 resource shares the name BINFILE, so a match must need both type 10 and the
        // name.
        res.add(RCDATA, "OTHER", {9, 9, 9}).add(RCDATA, "BINFILE", data).add(5, "BINFILE", {7});
        UpdateJob job = load_from(res.bytes());

        ASSERT_EQ(job.image_size, c.image_size) << "length " << c.length;
        ASSERT_NE(job.image, nullptr);
        EXPECT_EQ(Bytes(job.image, job.image + c.length), data);
        EXPECT_EQ(Bytes(job.image + c.length, job.image + job.image_size), Bytes(job.image_size - c.length, 0));
        EXPECT_EQ(job.flash_base, 0x08004000u);
        delete[] job.image;
    }
}

TEST_F(FirmwareImage, CarriedImageIsTheEmbeddedFileWithZeroTail) {
    std::ifstream file(DFUT_FIRMWARE_FILE, std::ios::binary);
    const Bytes expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());
    // Rounds up to whole blocks. For example, 1500 bytes give (1500 + 1023) / 1024 = 2 blocks, or
    // 2048 bytes.
    const int32_t padded = static_cast<int32_t>((expected.size() + 1023) / 1024 * 1024);

    UpdateJob job = load();
    ASSERT_EQ(job.image_size, padded);
    EXPECT_EQ(Bytes(job.image, job.image + expected.size()), expected);
    EXPECT_EQ(Bytes(job.image + expected.size(), job.image + job.image_size), Bytes(padded - expected.size(), 0));
    char size_line[64];
    // %#x adds the 0x prefix, matching the loader's trace format.
    std::snprintf(size_line, sizeof size_line, "Flash Image Size %#x bytes\n", padded);
    EXPECT_EQ(trace_text, std::string("\nFlash Image Base 0x8004000\n") + size_line);
    delete[] job.image;
}

TEST_F(FirmwareImage, MissingOrEmptyResourceLeavesNoImage) {
    const Bytes empty = ResBuilder().add(RCDATA, "BINFILE", {}).bytes();
    const Bytes other_name = ResBuilder().add(RCDATA, "FIRMWARE", {1, 2}).bytes();
    // These bytes do not form a resource with the name BINFILE, so they must yield nothing.
    const Bytes garbage = {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 0xFF};
    for (const Bytes* resources : {&empty, &other_name, &garbage}) {
        UpdateJob job = load_from(*resources);
        EXPECT_EQ(job.image, nullptr);
        EXPECT_EQ(job.image_size, 0);
        EXPECT_EQ(trace_text, "");
    }
}

}  // namespace
