// The frames of a run on the job record: each builder takes its fields from
// the job and leaves its length in frame_len, so that a frame judged on its
// first frame_len bytes is whole. The byte layouts themselves are the
// protocol's tests.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "job/job_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t MARKER = 0xA5;

// A job with its own frame buffer, filled with a marker so that untouched bytes show.
struct JobFixture {
    uint8_t frame[FRAME_CAPACITY];
    Bytes image;
    UpdateJob job{};

    JobFixture() {
        std::memset(frame, MARKER, sizeof frame);
        job.frame = frame;
        job.frame_capacity = FRAME_CAPACITY;
        job.unit_address = UNIT_ADDRESS;
        job.flash_base = FLASH_BASE;
    }

    Bytes sent() const { return Bytes(frame, frame + job.frame_len); }
};

TEST(JobFrames, BlockFrameCarriesTheBlockAtOffsetToFlashBasePlusOffset) {
    JobFixture f;
    f.job.unit_address = 0x104;  // only its low 8 bits go out
    f.image.resize(2048);
    for (size_t i = 0; i < f.image.size(); ++i) f.image[i] = static_cast<uint8_t>(i * 7 + 3);
    f.job.image = f.image.data();
    f.job.image_size = 2048;
    f.job.offset = 1024;
    f.job.block_len = 1024;
    build_block_frame(f.job);

    ASSERT_EQ(f.job.frame_len, 1035);
    EXPECT_EQ(Bytes(f.frame, f.frame + 9), (Bytes{0x04, 0x2B, 0xF5, 0x08, 0x00, 0x44, 0x00, 0x04, 0x00}));
    EXPECT_EQ(0, std::memcmp(f.frame + 9, f.image.data() + 1024, 1024));
    EXPECT_TRUE(frame_is_valid(f.job)) << "a block frame read back passes the reply test";
    EXPECT_EQ(Bytes(f.frame + 1035, f.frame + FRAME_CAPACITY), Bytes(5, MARKER));
}

TEST(JobFrames, QueryAndResetLeaveTheirLengthsInFrameLen) {
    JobFixture f;
    build_query_frame(f.job, FLASH_BASE, 0x19800);
    EXPECT_EQ(f.sent(), (Bytes{0x04, 0x2B, 0xF6, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01, 0x98, 0x00, 0x79, 0x99}));
    build_reset_frame(f.job);
    EXPECT_EQ(f.sent(), (Bytes{0x04, 0x2B, 0xF7, 0x6F, 0x77}));
}

TEST(JobFrames, RepliesAreJudgedOnTheFirstFrameLenBytes) {
    JobFixture f;
    build_reset_frame(f.job);  // a valid 5-byte frame in the buffer
    EXPECT_EQ(frame_checksum(f.job), 0x776F);
    EXPECT_TRUE(frame_is_valid(f.job));
    --f.job.frame_len;
    EXPECT_FALSE(frame_is_valid(f.job));
    // Too short to be a reply, whatever the bytes: the checksum of nothing.
    for (int32_t length : {0, 1, 2, 3}) {
        f.job.frame_len = length;
        EXPECT_FALSE(frame_is_valid(f.job)) << length;
        if (length <= 2) {
            EXPECT_EQ(frame_checksum(f.job), 0xFFFF) << length;
        }
    }
}

}  // namespace
