#pragma once

#include <cstdint>

#include "job/job_state.h"
#include "job/resends.h"
#include "job/run_plan.h"
#include "line_waiting/reply_waiting.h"
#include "platform/win32.h"
#include "protocol/device_facts.h"

// Everything one update run needs. The process holds one such record, all zero
// at start; every frame is built in `frame` and every reply is read into it.
struct UpdateJob {
    const char* port_path;
    HANDLE port;
    int32_t baud_rate;
    uint32_t unit_address;
    int32_t frame_len;
    uint32_t frame_capacity;
    uint8_t* frame;
    JobState state;
    const uint8_t* image;
    uint32_t flash_base;
    int32_t offset;
    int32_t image_size;
    int32_t block_len;
    uint32_t sent_at;
    uint32_t reply_timeout;
    RunPlan plan;
    // How the run waits for its replies; none: as the window does.
    ReplyWaiting* waiting;
    // Why the request in flight last went out, and the run's resends so far.
    SendReason send_reason;
    Resends resends;
    // The last read of the request in flight brought bytes that made no answer.
    bool heard_unreadable;
    // Refusals of the request in flight; at REFUSALS_TO_GIVE_UP the run stops
    // where it stands, refused for good.
    int32_t refusals;
    bool refused_for_good;
};

constexpr uint32_t FRAME_CAPACITY = 1040;
static_assert(FRAME_CAPACITY >= BLOCK_SIZE + BLOCK_FRAME_OVERHEAD, "the frame buffer holds a whole block's frame");

// The block that begins at `offset`, counted from 1 as people count.
constexpr int32_t block_number_at(int32_t offset) {
    return offset / BLOCK_SIZE + 1;
}

// Once a run is past its blocks (checking, resetting or ended): whether it
// wrote them. offset stands at the image's end once all are acknowledged, and
// at 0 at a check made before writing or instead of it.
inline bool image_written(const UpdateJob& job) {
    return job.offset > 0;
}

// Allocates the frame buffer and sets the unit address; no port is open yet.
// The window's one job keeps its buffer for the program's life; dfut-cli's
// jobs (cli/port_run/port_job.h) free theirs.
void init_update_job(UpdateJob& job);
