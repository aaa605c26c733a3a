/*
 * Provides the one shared read-by-read waiting. It pauses after each link probe and reads once per
 * call, ignoring the limit because the port's time-outs end the read. It takes any valid frame of
 * at least 4 bytes as the answer.
 */
#include "job/reply_waiting.h"

#include "common/trace.h"
#include "job/job_frames.h"
#include "job/update_job.h"
#include "protocol/serial_link.h"

namespace {

constexpr uint32_t PROBE_PAUSE_MS = 100;

class ReadByReadWaiting : public ReplyWaiting {
public:
    void request_sent(const UpdateJob&, JobState state) override {
        if (state == Linking) {
            Sleep(PROBE_PAUSE_MS);
        }
    }

    void read_reply(UpdateJob& job, uint32_t) override {
        job.frame_len = port_read(job.port, job.frame, job.frame_capacity);
        if (job.state == Linking && job.frame_len != 0) {
            trace_received(job.frame, job.frame_len);
        }
    }

    ReplyJudgement judge(UpdateJob& job) override {
        return job.frame_len >= 4 && frame_is_valid(job) ? ReplyJudgement::ANSWER : ReplyJudgement::NONE;
    }
};

}  // namespace

void trace_received(const uint8_t* bytes, int32_t count) {
    trace("RX:");
    for (int32_t i = 0; i < count; ++i) {
        trace(" %02x", bytes[i]);
    }
    trace("\n");
}

ReplyWaiting& read_by_read_waiting() {
    // A function-local static: every caller gets the same instance, built on the first call.
    static ReadByReadWaiting waiting;
    return waiting;
}
