#include "cli/station/station_line_probe.h"

#include "job/job_frames.h"
#include "job/update_run.h"
#include "platform/microsecond_clock.h"
#include "protocol/device_facts.h"
#include "protocol/frames.h"
#include "protocol/serial_link.h"

RunStart open_line_probe(PortJob& probe, const std::string& path) {
    probe.job.flash_base = FLASH_BASE;
    restart_waiting(probe);
    const RunStart started = start_update_run(probe.job, path.c_str());
    if (started == RunStart::LINE_NOT_SET) {
        close_run_port(probe.job);
    }
    return started;
}

namespace {

// An answer under way when the wait ends is given this much longer: the
// next query would drop what came of it, and a board slow to answer (a busy
// device, a loaded line) would read as no board at all.
constexpr int64_t ANSWER_UNDER_WAY_US = 250 * 1000;

// Sends a query for `length` bytes and waits at most `wait_ms` for its
// answer or refusal, longer once bytes of it came: the judgement, NONE when
// neither came.
ReplyJudgement query(PortJob& probe, uint32_t length, uint32_t wait_ms) {
    UpdateJob& job = probe.job;
    const bool link_probe = length == PROBE_LENGTH;
    build_query_frame(job, job.flash_base, length);
    port_write(job.port, job.frame, job.frame_len);
    request_sent(probe.replies.waiting, job.frame, job.frame_len, link_probe);
    int64_t until_us = monotonic_microseconds() + int64_t{wait_ms} * 1000;
    bool extended = false;
    for (;;) {
        const int64_t left_us = until_us - monotonic_microseconds();
        if (left_us <= 0 && !extended && holds_unreadable_bytes(probe.replies.gathering)) {
            extended = true;
            until_us += ANSWER_UNDER_WAY_US;
            continue;
        }
        if (left_us <= 0) {
            return ReplyJudgement::NONE;
        }
        const ReplyJudgement judgement =
            await_reply(probe.replies.waiting, job.port, job.frame, job.frame_capacity, job.frame_len, link_probe,
                        static_cast<uint32_t>((left_us + 999) / 1000));
        if (judgement == ReplyJudgement::ANSWER || judgement == ReplyJudgement::REFUSED) {
            return judgement;
        }
    }
}

}  // namespace

bool probe_answered(PortJob& probe, uint32_t wait_ms) {
    return query(probe, PROBE_LENGTH, wait_ms) != ReplyJudgement::NONE;
}

FlashIdentity ask_flash_identity(PortJob& probe, uint32_t length, uint32_t wait_ms) {
    FlashIdentity identity;
    const ReplyJudgement judgement = query(probe, length, wait_ms);
    identity.answered = judgement != ReplyJudgement::NONE;
    if (judgement == ReplyJudgement::ANSWER && probe.job.frame_len >= VERIFY_REPLY_MIN_LEN) {
        identity.crc = device_crc_in_reply(probe.job.frame);
    }
    return identity;
}

void close_line_probe(PortJob& probe) {
    if (probe.job.port != INVALID_HANDLE_VALUE) {
        port_discard(probe.job.port);
    }
    close_run_port(probe.job);
}
