#include "cli/gathered_replies.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "job/update_job.h"
#include "job/update_run.h"
#include "protocol/serial_link.h"

namespace {

// A read waits at most this long for a first byte, so that the run's limits
// and an end request are seen in time while the line is silent.
constexpr uint32_t LONGEST_READ_MS = 50;

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

GatheredReplies::GatheredReplies() : gatherer_(LINE_SPEED) {}

void GatheredReplies::request_sent(const UpdateJob& job, JobState state) {
    const bool same_request = request_.size() == static_cast<size_t>(job.frame_len) &&
                              std::memcmp(request_.data(), job.frame, request_.size()) == 0;
    // Link probes go again by design; every other request only when its answer failed.
    if (same_request && state != Linking) {
        if (refused_) {
            ++resends_.refused;
        } else if (gatherer_.holds_unreadable_bytes()) {
            ++resends_.unreadable;
        } else {
            ++resends_.no_reply;
        }
    }
    if (!same_request) {
        request_.assign(job.frame, job.frame + job.frame_len);
        refusals_ = 0;
    }
    refused_ = false;
    show_heard();
    gatherer_.request_sent(job.frame, job.frame_len);
}

void GatheredReplies::show_heard() {
    if (!heard_.empty()) {
        trace_received(heard_.data(), static_cast<int32_t>(heard_.size()));
        heard_.clear();
    }
}

void GatheredReplies::read_reply(UpdateJob& job, uint32_t limit_left_ms) {
    const uint32_t wait_ms = limit_left_ms < LONGEST_READ_MS ? limit_left_ms : LONGEST_READ_MS;
    const int32_t count = port_read_arriving(job.port, job.frame, job.frame_capacity, wait_ms);
    read_at_us_ = now_us();
    job.frame_len = count > 0 ? count : 0;
    if (job.state == Linking && heard_.size() < job.frame_capacity) {
        const size_t kept = std::min<size_t>(static_cast<size_t>(job.frame_len), job.frame_capacity - heard_.size());
        heard_.insert(heard_.end(), job.frame, job.frame + kept);
    }
    // A silent read ends what the line brought, as the window's read ends
    // after a quiet interval.
    if (job.frame_len == 0) {
        show_heard();
    }
    // A read that fails returns at once: the run must not spin on it.
    if (count < 0) {
        Sleep(TICK_INTERVAL_MS);
    }
}

ReplyJudgement GatheredReplies::judge(UpdateJob& job) {
    GatheredReply reply;
    if (!gatherer_.gather(job.frame, job.frame_len, read_at_us_, reply)) {
        return ReplyJudgement::NONE;
    }
    show_heard();
    if (reply.kind == GatheredKind::REFUSAL) {
        refused_ = true;
        refusal_code_ = reply.refusal_code;
        ++refusals_;
        return refused_for_good() ? ReplyJudgement::NONE : ReplyJudgement::REFUSED;
    }
    // The window could not have read it either.
    if (reply.length > static_cast<int32_t>(job.frame_capacity)) {
        return ReplyJudgement::NONE;
    }
    std::memcpy(job.frame, reply.bytes, static_cast<size_t>(reply.length));
    job.frame_len = reply.length;
    return ReplyJudgement::ANSWER;
}
