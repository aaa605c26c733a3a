/*
 * Thin wrappers that encode query, block and reset frames into the job's buffer and judge frames
 * read into it, taking the unit byte and the block address from the job.
 */
#include "job/job_frames.h"

#include "protocol/frames.h"

namespace {

// Byte 0 of every frame is the low 8 bits of the unit address.
uint8_t unit_of(const UpdateJob& job) {
    // Only the low byte is kept: a unit address of 0x1A5 gives 0xA5.
    return static_cast<uint8_t>(job.unit_address);
}

}  // namespace

void build_query_frame(UpdateJob& job, uint32_t address, uint32_t length) {
    job.frame_len = encode_query_frame(job.frame, unit_of(job), address, length);
}

void build_block_frame(UpdateJob& job) {
    job.frame_len = encode_block_frame(job.frame, unit_of(job), job.flash_base + static_cast<uint32_t>(job.offset),
                                      job.image + job.offset, job.block_len);
}

void build_reset_frame(UpdateJob& job) {
    job.frame_len = encode_reset_frame(job.frame, unit_of(job));
}

uint16_t frame_checksum(const UpdateJob& job) {
    return checksum_of_frame(job.frame, job.frame_len);
}

bool frame_is_valid(const UpdateJob& job) {
    return is_valid_reply(job.frame, job.frame_len);
}
