/*
 * The window's waiting, made of two operations that keep no state: a fixed pause after each link
 * probe, and one blocking read judged by itself.
 */
#include "line_waiting/read_by_read_waiting.h"

#include "line_waiting/received_trace.h"
#include "protocol/frames.h"
#include "protocol/serial_link.h"

namespace {

constexpr uint32_t PROBE_PAUSE_MS = 100;

void pause_after_probe(ReplyWaiting&, const uint8_t*, int32_t, bool link_probe) {
    if (link_probe) {
        Sleep(PROBE_PAUSE_MS);
    }
}

ReplyJudgement read_once(ReplyWaiting&, HANDLE port, uint8_t* buffer, uint32_t capacity, int32_t& length,
                         bool link_probe, uint32_t) {
    length = port_read(port, buffer, capacity);
    if (link_probe && length != 0) {
        trace_received(buffer, length);
    }
    // A read shorter than four bytes is never checked as a frame.
    if (length >= 4 && is_valid_reply(buffer, length)) {
        return ReplyJudgement::ANSWER;
    }
    // A zero or negative count from port_read counts as nothing heard.
    return length > 0 ? ReplyJudgement::UNREADABLE : ReplyJudgement::NONE;
}

const WaitingOperations READ_BY_READ{pause_after_probe, read_once};

}  // namespace

ReplyWaiting& read_by_read_waiting() {
    // One static record serves every caller, because neither operation reads it.
    static ReplyWaiting waiting{&READ_BY_READ};
    return waiting;
}
