/*
 * Keeps the counters of a run that is driven through a waiting of its own. Resends are counted by
 * reason as a request goes out again, and refusals of the request in flight are counted until they
 * reach REFUSALS_TO_GIVE_UP.
 */
#include "job/own_waiting.h"

namespace {

void count_resend(Resends& resends, SendReason why) {
    switch (why) {
    case SendReason::NO_REPLY:
        ++resends.no_reply;
        break;
    case SendReason::REFUSED:
        ++resends.refused;
        break;
    case SendReason::UNREADABLE:
        ++resends.unreadable;
        break;
    case SendReason::FIRST:
        break;
    }
}

}  // namespace

void own_waiting_run_begins(UpdateJob& job) {
    job.resends = Resends{};
    job.heard_unreadable = false;
    job.refusals = 0;
    job.refused_for_good = false;
}

void own_waiting_request_sent(UpdateJob& job, bool link_probe) {
    if (job.send_reason == SendReason::FIRST) {
        // A first send starts the refusal count over, so refusals count per request, not per run.
        job.refusals = 0;
    } else if (!link_probe) {
        // Link probes go again by design; every other request only when its answer failed.
        count_resend(job.resends, job.send_reason);
    }
    request_sent(*job.waiting, job.frame, job.frame_len, link_probe);
}

OwnReply await_own_reply(UpdateJob& job, uint32_t limit_left_ms) {
    const ReplyJudgement judgement = await_reply(*job.waiting, job.port, job.frame, job.frame_capacity,
                                                 job.frame_len, job.state == Linking, limit_left_ms);
    // Kept so that the next time-out resends for UNREADABLE rather than NO_REPLY.
    job.heard_unreadable = judgement == ReplyJudgement::UNREADABLE;
    if (judgement == ReplyJudgement::REFUSED) {
        ++job.refusals;
        // With REFUSALS_TO_GIVE_UP at 3, the third refusal of one request sets refused_for_good,
        // after which job_tick does nothing.
        if (job.refusals >= REFUSALS_TO_GIVE_UP) {
            job.refused_for_good = true;
            return OwnReply::REFUSED_FOR_GOOD;
        }
        return OwnReply::REFUSED;
    }
    return judgement == ReplyJudgement::ANSWER ? OwnReply::ANSWER : OwnReply::NOTHING;
}
