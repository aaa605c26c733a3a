#pragma once

#include <cstdint>

// Why a request goes out: first, or again and why. The state machine decides
// it and counts the resends.
enum class SendReason : int32_t {
    FIRST = 0,
    NO_REPLY = 1,    // its limit passed without an answer
    REFUSED = 2,     // the device answered with an exception reply
    UNREADABLE = 3,  // bytes came, but no frame that passes the check
};

// The requests a run sent again, by why. Link probes go again by design and
// are not counted.
struct Resends {
    int32_t no_reply;
    int32_t refused;
    int32_t unreadable;
};

inline int32_t resends_total(const Resends& resends) {
    return resends.no_reply + resends.refused + resends.unreadable;
}

// The same request refused this many times ends the run.
constexpr int32_t REFUSALS_TO_GIVE_UP = 3;
