#pragma once

#include <cstdint>

#include "job/update_job.h"

// The frames of a run, built in the job's one buffer: each
// builder takes its fields from the job, leaves the frame at the start of
// job.frame and its length in job.frame_len; a reply read into the same
// buffer is judged there.

// The 13-byte query: the link probe and the verify request.
void build_query_frame(UpdateJob& job, uint32_t address, uint32_t length);

// The program block frame for the block_len image bytes at offset, addressed to
// flash_base + offset. The caller keeps block_len <= 1024 and
// offset + block_len <= image_size.
void build_block_frame(UpdateJob& job);

// The 5-byte reset frame.
void build_reset_frame(UpdateJob& job);

// The checksum of the first frame_len - 2 bytes of the job's frame; 0xFFFF
// when frame_len is 2 or less.
uint16_t frame_checksum(const UpdateJob& job);

// Whether the first frame_len bytes of the job's frame are an acceptable
// reply: at least 4 bytes, ending in the checksum of the bytes before it.
// Reads the buffer and changes nothing.
bool frame_is_valid(const UpdateJob& job);
