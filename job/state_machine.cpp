#include "job/state_machine.h"

#include <cstdio>

#include "common/status.h"
#include "common/trace.h"
#include "job/job_frames.h"
#include "protocol/crc16_modbus.h"
#include "protocol/frames.h"
#include "protocol/serial_link.h"

namespace {

constexpr uint32_t LINK_REPLY_TIMEOUT_MS = 100;
constexpr uint32_t REPLY_TIMEOUT_MS = 5000;
constexpr uint32_t RESET_REPLY_TIMEOUT_MS = 100;

ReplyWaiting& waiting_of(const UpdateJob& job) {
    return job.waiting != nullptr ? *job.waiting : read_by_read_waiting();
}

// Sends the frame on the way into `state`.
void send_frame(UpdateJob& job, JobState state) {
    port_write(job.port, job.frame, job.frame_len);
    waiting_of(job).request_sent(job, state);
}

void verify(UpdateJob& job) {
    const uint16_t remote = device_crc_in_reply(job.frame);
    const uint16_t local = crc16_modbus(job.image, job.image_size);
    trace("Remote CRC %#x\n", remote);
    trace("Local  CRC %#x\n", local);
    if (local == remote) {
        trace("CRCs match\n");
        set_status("Program Verified OK");
        enter_state(job, job.plan.after_match == AfterMatch::RESET ? Resetting : Completed);
    } else if (job.plan.after_link == AfterLink::CHECK_FIRST && !image_written(job)) {
        trace("CRCs differ, programming\n");
        enter_state(job, Programming);
    } else {
        trace("CRC FAIL\n");
        set_status("FAILED");
        enter_state(job, Failed);
    }
}

void on_valid_reply(UpdateJob& job) {
    switch (job.state) {
    case Linking:
        trace("REMOTE DEVICE LINK ESTABLISHED\n");
        job.reply_timeout = REPLY_TIMEOUT_MS;
        port_purge(job.port);
        enter_state(job, job.plan.after_link == AfterLink::PROGRAM ? Programming : Verifying);
        break;
    case Programming:
        trace("- OK\n");
        std::fflush(stdout);
        job.offset += job.block_len;
        if (job.offset < job.image_size) {
            if (job.image_size - job.offset < job.block_len) {
                job.block_len = job.image_size - job.offset;
            }
            enter_state(job, Programming);
        } else {
            enter_state(job, Verifying);
        }
        break;
    case Verifying:
        verify(job);
        break;
    case Resetting:
        trace("frame length %4d bytes received & OK\n", job.frame_len);
        enter_state(job, Completed);
        break;
    default:
        break;
    }
}

// A waiting state: resend on time-out, then read once and judge what came.
void await_reply(UpdateJob& job) {
    const uint32_t limit = job.state == Resetting ? RESET_REPLY_TIMEOUT_MS : job.reply_timeout;
    const uint32_t elapsed = GetTickCount() - job.sent_at;
    if (elapsed > limit) {
        if (job.state == Programming) {
            trace("TIMEOUT\n");
        }
        enter_state(job, job.state);
    }

    ReplyWaiting& waiting = waiting_of(job);
    // The request is due again once more than `limit` has passed.
    const uint32_t since_sent = GetTickCount() - job.sent_at;
    waiting.read_reply(job, since_sent <= limit ? limit + 1 - since_sent : 1);
    const ReplyJudgement judgement = waiting.judge(job);
    if (judgement == ReplyJudgement::REFUSED) {
        if (job.state == Programming) {
            trace("REFUSED\n");
        }
        enter_state(job, job.state);
        return;
    }
    if (judgement == ReplyJudgement::NONE) {
        return;
    }
    // A valid reply too short to hold the device's CRC would leave bytes of
    // earlier traffic to compare; it counts as no reply.
    if (job.state == Verifying && job.frame_len < VERIFY_REPLY_MIN_LEN) {
        return;
    }
    on_valid_reply(job);
}

}  // namespace

void enter_state(UpdateJob& job, JobState state) {
    switch (state) {
    case Contact:
        job.block_len = BLOCK_SIZE;
        job.offset = 0;
        job.reply_timeout = LINK_REPLY_TIMEOUT_MS;
        break;
    case Linking:
        job.sent_at = GetTickCount();
        trace("CONTACTING...\n");
        build_query_frame(job, job.flash_base, PROBE_LENGTH);
        send_frame(job, state);
        break;
    case Programming: {
        job.sent_at = GetTickCount();
        const uint32_t address = job.flash_base + static_cast<uint32_t>(job.offset);
        trace("PROG ADDR %#x, LEN %#x, FROM %#x...", address, job.block_len, job.offset);
        std::fflush(stdout);
        set_status("programming %#x", address);
        build_block_frame(job);
        send_frame(job, state);
        trace(" - SENT - ");
        std::fflush(stdout);
        break;
    }
    case Verifying:
        job.sent_at = GetTickCount();
        trace("Verifying address %#x, image size %#x bytes\n", job.flash_base, job.image_size);
        set_status("Verifying...");
        build_query_frame(job, job.flash_base, static_cast<uint32_t>(job.image_size));
        send_frame(job, state);
        trace("frame length %4d bytes sent\n", job.frame_len);
        break;
    case Resetting:
        job.sent_at = GetTickCount();
        trace("Resetting target\n");
        set_status("Resetting target...");
        build_reset_frame(job);
        send_frame(job, state);
        trace("frame length %4d bytes sent\n", job.frame_len);
        break;
    case Completed:
        set_status("Programming Completed OK");
        break;
    default:
        break;
    }
    job.state = state;
}

void job_tick(UpdateJob& job) {
    switch (job.state) {
    case Start:
        enter_state(job, Contact);
        break;
    case Contact:
        set_status("Establishing Link...");
        enter_state(job, Linking);
        break;
    case Linking:
    case Programming:
    case Verifying:
    case Resetting:
        await_reply(job);
        break;
    default:
        break;
    }
}
