#include "line_waiting/gathering_waiting.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "line_waiting/received_trace.h"
#include "platform/microsecond_clock.h"
#include "protocol/device_facts.h"
#include "protocol/serial_link.h"

namespace {

// A read waits at most this long for a first byte, so that the run's limits
// and an end request are seen in time while the line is silent.
constexpr uint32_t LONGEST_READ_MS = 50;
// A read that fails returns at once: a pause as long as a run's tick keeps
// the run from spinning on it.
constexpr uint32_t FAILED_READ_PAUSE_MS = 10;

// The waiting is the record's first member, so its address is the record's.
static_assert(std::is_standard_layout<GatheringWaiting>::value, "the waiting leads a plain record");

GatheringWaiting& gathering_of(ReplyWaiting& waiting) {
    return reinterpret_cast<GatheringWaiting&>(waiting);
}

void show_heard(GatheringWaiting& self) {
    if (!self.heard.empty()) {
        trace_received(self.heard.data(), static_cast<int32_t>(self.heard.size()));
        self.heard.clear();
    }
}

void gathering_sent(ReplyWaiting& waiting, const uint8_t* request, int32_t length, bool) {
    GatheringWaiting& self = gathering_of(waiting);
    show_heard(self);
    gathering_request_sent(self.gathering, request, length);
}

ReplyJudgement still_waiting(const GatheringWaiting& self) {
    return holds_unreadable_bytes(self.gathering) ? ReplyJudgement::UNREADABLE : ReplyJudgement::NONE;
}

ReplyJudgement gather_one_read(ReplyWaiting& waiting, HANDLE port, uint8_t* buffer, uint32_t capacity,
                               int32_t& length, bool link_probe, uint32_t limit_left_ms) {
    GatheringWaiting& self = gathering_of(waiting);
    const uint32_t wait_ms = std::min(limit_left_ms, LONGEST_READ_MS);
    const int32_t count = port_read_arriving(port, buffer, capacity, wait_ms);
    const int64_t read_at_us = monotonic_microseconds();
    length = count > 0 ? count : 0;
    if (link_probe && self.heard.size() < capacity) {
        const size_t kept = std::min<size_t>(static_cast<size_t>(length), capacity - self.heard.size());
        self.heard.insert(self.heard.end(), buffer, buffer + kept);
    }
    // A silent read ends what the line brought, as the window's read ends
    // after a quiet interval.
    if (length == 0) {
        show_heard(self);
    }
    if (count < 0) {
        Sleep(FAILED_READ_PAUSE_MS);
    }

    GatheredReply reply;
    if (!gather_reply(self.gathering, buffer, length, read_at_us, reply)) {
        return still_waiting(self);
    }
    show_heard(self);
    if (reply.kind == GatheredKind::REFUSAL) {
        self.refusal_code = reply.refusal_code;
        return ReplyJudgement::REFUSED;
    }
    // The window could not have read it either.
    if (reply.length > static_cast<int32_t>(capacity)) {
        return still_waiting(self);
    }
    std::memcpy(buffer, reply.bytes, static_cast<size_t>(reply.length));
    length = reply.length;
    return ReplyJudgement::ANSWER;
}

const WaitingOperations GATHERING{gathering_sent, gather_one_read};

}  // namespace

void start_gathering_waiting(GatheringWaiting& waiting) {
    waiting.waiting.operations = &GATHERING;
    start_reply_gathering(waiting.gathering, LINE_SPEED);
    waiting.heard.clear();
    waiting.refusal_code = 0;
}
