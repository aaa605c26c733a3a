// The time-out rules of COMMTIMEOUTS, as the system applies them to one call.
#pragma once

#include <cstdint>

#include "platform/linux/system/process/monotonic_clock.h"
#include "platform/win32.h"

// When a read stops waiting.
struct ReadLimits {
    bool only_waiting_bytes;          // interval MAXDWORD, totals 0: return at once
    bool end_at_first_bytes;          // interval and multiplier MAXDWORD: any bytes end it
    uint64_t interval_ms;             // after each byte, once one has come; 0 for none
    monotonic::Deadline total;        // from the read's start
};

ReadLimits read_limits(const COMMTIMEOUTS& timeouts, DWORD count, monotonic::Nanoseconds began);

// When a write of `count` bytes that begins at `began` gives up; never when
// both write time-outs are 0.
monotonic::Deadline write_deadline(const COMMTIMEOUTS& timeouts, DWORD count, monotonic::Nanoseconds began);
