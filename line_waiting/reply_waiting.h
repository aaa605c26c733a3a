// How a run waits for each reply and what it takes for one: the part of a run
// that the program driving it chooses. A waiting is a record whose first
// member is a ReplyWaiting, with a table of operations for its kind; it knows
// the port, the buffer and what was asked, never the run around them.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// What one read made of the line, for the request in flight.
enum class ReplyJudgement {
    NONE,        // nothing heard yet
    UNREADABLE,  // bytes came, but no answer among them (yet)
    ANSWER,      // the buffer holds the answer, `length` its byte count
    REFUSED,     // the device refused the request
};

struct ReplyWaiting;

struct WaitingOperations {
    // The request has just gone out, first or again; `link_probe` while linking.
    void (*request_sent)(ReplyWaiting& waiting, const uint8_t* request, int32_t length, bool link_probe);
    // One read from `port` into `buffer` (at most `capacity` bytes), its byte
    // count in `length`, judged with what the waiting kept of earlier reads.
    // The request's limit passes in `limit_left_ms`. While linking, what the
    // line brought is shown with trace_received, as it comes or as it is judged.
    ReplyJudgement (*await_reply)(ReplyWaiting& waiting, HANDLE port, uint8_t* buffer, uint32_t capacity,
                                  int32_t& length, bool link_probe, uint32_t limit_left_ms);
};

struct ReplyWaiting {
    const WaitingOperations* operations;
};

inline void request_sent(ReplyWaiting& waiting, const uint8_t* request, int32_t length, bool link_probe) {
    waiting.operations->request_sent(waiting, request, length, link_probe);
}

inline ReplyJudgement await_reply(ReplyWaiting& waiting, HANDLE port, uint8_t* buffer, uint32_t capacity,
                                  int32_t& length, bool link_probe, uint32_t limit_left_ms) {
    return waiting.operations->await_reply(waiting, port, buffer, capacity, length, link_probe, limit_left_ms);
}
