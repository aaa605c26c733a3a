#pragma once

#include <cstdint>

#include "job/update_job.h"

// The frames of a run, built in the job's one buffer: each
// builder takes its fields from the job, leaves the frame at the start of
// job.frame and its length in job.frame_len.

// The 13-byte query: the link probe and the verify request.
void build_query_frame(UpdateJob& job, uint32_t address, uint32_t length);

// The program block frame for the block_len image bytes at offset, addressed to
// flash_base + offset. The caller keeps block_len <= 1024 and
// offset + block_len <= image_size.
void build_block_frame(UpdateJob& job);

// The 5-byte reset frame.
void build_reset_frame(UpdateJob& job);
