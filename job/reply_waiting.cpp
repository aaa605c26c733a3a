#include "job/reply_waiting.h"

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

    void read(UpdateJob& job, uint32_t) override {
        job.frame_len = port_read(job.port, job.frame, job.frame_capacity);
    }

    ReplyJudgement judge(UpdateJob& job) override {
        return job.frame_len >= 4 && frame_is_valid(job) ? ReplyJudgement::ANSWER : ReplyJudgement::NONE;
    }
};

}  // namespace

ReplyWaiting& read_by_read_waiting() {
    static ReadByReadWaiting waiting;
    return waiting;
}
