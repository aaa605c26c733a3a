/*
 * Drives an update run one step per job_tick call: Start, Contact, Linking, then Programming or
 * Verifying as the plan says, then Resetting or Completed, or Failed. Entering a state builds its
 * frame in job.frame, stamps sent_at, writes the frame and only then records the new state;
 * resending means entering the current state again. In the waiting states each tick resends once
 * the state's limit has passed, then reads. It reads once from the port itself when job.waiting is
 * null, or otherwise through the job's own waiting, and a valid reply moves the run on.
 */
#include "job/state_machine.h"

#include <cstdio>

#include "common/status.h"
#include "common/trace.h"
#include "job/job_frames.h"
#include "job/own_waiting.h"
#include "line_waiting/received_trace.h"
#include "protocol/crc16_modbus.h"
#include "protocol/frames.h"
#include "protocol/serial_link.h"

namespace {

// Probes wait 100 ms each. Once the device is linked, reply_timeout becomes 5000 ms for blocks and
// the verify request, while the reset reply always gets 100 ms.
constexpr uint32_t LINK_REPLY_TIMEOUT_MS = 100;
constexpr uint32_t REPLY_TIMEOUT_MS = 5000;
constexpr uint32_t RESET_REPLY_TIMEOUT_MS = 100;

// The window's pause after each link probe; it counts towards the probe's limit.
constexpr uint32_t PROBE_PAUSE_MS = 100;

// Sends the frame on the way into `state`.
void send_frame(UpdateJob& job, JobState state) {
    port_write(job.port, job.frame, job.frame_len);
    if (job.waiting != nullptr) {
        own_waiting_request_sent(job, state == Linking);
    } else if (state == Linking) {
        Sleep(PROBE_PAUSE_MS);
    }
}

// Declared ahead because send_again and tick_while_waiting call it before its definition.
void enter_state_for(UpdateJob& job, JobState state, SendReason why);

// Sends the request of the state the job is in again.
void send_again(UpdateJob& job, SendReason why) {
    // Rebuilds the frame from the current offset and block_len and restamps sent_at, so the same
    // block or request goes out again.
    enter_state_for(job, job.state, why);
}

void verify(UpdateJob& job) {
    const uint16_t remote = device_crc_in_reply(job.frame);
    // Covers the whole padded buffer, so the zero padding is part of the local CRC.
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
        // With block_len 1024 and image_size 2500, the offsets 0 and 1024 send full blocks. At
        // 2048 only 452 bytes remain, so the last block is 452 bytes; at 2500 the run verifies.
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

// A valid reply to the request in flight.
void take_reply(UpdateJob& job) {
    // A valid reply too short to hold the device's CRC would leave bytes of
    // earlier traffic to compare; it counts as no reply.
    if (job.state == Verifying && job.frame_len < VERIFY_REPLY_MIN_LEN) {
        return;
    }
    on_valid_reply(job);
}

// The window's way: one read, judged by itself.
void read_once(UpdateJob& job) {
    // An empty or invalid read is simply dropped; the time-out check of a later tick sends the
    // request again.
    job.frame_len = port_read(job.port, job.frame, job.frame_capacity);
    if (job.state == Linking && job.frame_len != 0) {
        trace_received(job.frame, job.frame_len);
    }
    if (frame_is_valid(job)) {
        take_reply(job);
    }
}

// A waiting state: resend on time-out, then hear what came.
void tick_while_waiting(UpdateJob& job) {
    const uint32_t limit = job.state == Resetting ? RESET_REPLY_TIMEOUT_MS : job.reply_timeout;
    // Unsigned subtraction keeps the elapsed time correct across a GetTickCount wrap.
    const uint32_t elapsed = GetTickCount() - job.sent_at;
    if (elapsed > limit) {
        if (job.state == Programming) {
            trace("TIMEOUT\n");
        }
        // heard_unreadable is set only by the job's own waiting, so the window's runs always
        // resend for NO_REPLY.
        send_again(job, job.heard_unreadable ? SendReason::UNREADABLE : SendReason::NO_REPLY);
    }
    if (job.waiting == nullptr) {
        read_once(job);
        return;
    }

    // The request is due again once more than `limit` has passed.
    const uint32_t since_sent = GetTickCount() - job.sent_at;
    // Waits until just past the limit: with a limit of 5000 and 1200 ms gone it waits 3801 ms, and
    // once past the limit it waits 1 ms.
    switch (await_own_reply(job, since_sent <= limit ? limit + 1 - since_sent : 1)) {
    case OwnReply::ANSWER:
        take_reply(job);
        break;
    case OwnReply::REFUSED:
        if (job.state == Programming) {
            trace("REFUSED\n");
        }
        send_again(job, SendReason::REFUSED);
        break;
    case OwnReply::NOTHING:
    // REFUSED_FOR_GOOD has already set refused_for_good, so the next job_tick returns at once.
    case OwnReply::REFUSED_FOR_GOOD:
        break;
    }
}

void enter_state_for(UpdateJob& job, JobState state, SendReason why) {
    // Set first, because send_frame passes it on to own_waiting_request_sent for counting.
    job.send_reason = why;
    switch (state) {
    case Contact:
        // Contact restarts the run from the first whole block with the short link limit and sends
        // nothing.
        job.block_len = BLOCK_SIZE;
        job.offset = 0;
        job.reply_timeout = LINK_REPLY_TIMEOUT_MS;
        if (job.waiting != nullptr) {
            own_waiting_run_begins(job);
        }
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
    // Set last, which is why send_frame receives the target state as a parameter: job.state still
    // holds the old one while the frame goes out.
    job.state = state;
}

}  // namespace

void enter_state(UpdateJob& job, JobState state) {
    enter_state_for(job, state, SendReason::FIRST);
}

void job_tick(UpdateJob& job) {
    // Refused for good: the run goes no further, and its driver ends it.
    if (job.refused_for_good) {
        return;
    }
    switch (job.state) {
    case Start:
        // Each tick takes one step: Start becomes Contact here, and the next tick moves on to
        // Linking.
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
        tick_while_waiting(job);
        break;
    // Completed, Failed and any other state do nothing more here.
    default:
        break;
    }
}
