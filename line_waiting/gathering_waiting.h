#pragma once

#include <cstdint>
#include <vector>

#include "line_waiting/reply_gathering.h"
#include "line_waiting/reply_waiting.h"

// dfut-cli's waiting: each read returns as soon as any byte is there, the
// bytes are gathered across reads (reply_gathering.h), an answer is taken the
// moment it is whole, and a refusal is told as soon as it is whole. While
// linking, the bytes heard for a probe are dumped once they are judged.
struct GatheringWaiting {
    ReplyWaiting waiting;  // first, so that the record's address is the waiting's
    ReplyGathering gathering;
    // While linking, the bytes heard since the probe went out: shown whole
    // once a reply is taken, a read finds the line silent or the probe goes
    // again, as one read of the window's would show them.
    std::vector<uint8_t> heard;
    uint8_t refusal_code;  // of the last refusal; 0 when it carried none
};

// Sets the record up for a new run on a line at the device's speed.
void start_gathering_waiting(GatheringWaiting& waiting);

// The line returned requests, and nothing else came.
inline bool line_only_echoes(const GatheringWaiting& waiting) {
    return waiting.gathering.line_echoes && !waiting.gathering.heard_besides_echo;
}
