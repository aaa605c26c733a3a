/*
 * Turns a port's COMMTIMEOUTS and one call's byte count into limits on the monotonic clock.
 * read_limits picks one of three read modes by the MAXDWORD patterns; write_deadline uses only the
 * total. Both share total_deadline, so a total of 0 means no deadline for either.
 */
#include "platform/linux/system/serial/comm_timeouts.h"

namespace {

// Multiplier × count + constant, 0 meaning no total time-out.
monotonic::Deadline total_deadline(DWORD multiplier, DWORD constant, DWORD count, monotonic::Nanoseconds began) {
    // Widening first keeps the product exact: MAXDWORD × MAXDWORD + MAXDWORD still fits in 64
    // bits; multiplier 10, count 5, constant 100 gives 150 ms.
    const uint64_t total_ms = static_cast<uint64_t>(multiplier) * count + constant;
    return total_ms == 0 ? monotonic::Deadline::never() : monotonic::Deadline::after_ms(began, total_ms);
}

}  // namespace

ReadLimits read_limits(const COMMTIMEOUTS& timeouts, DWORD count, monotonic::Nanoseconds began) {
    ReadLimits limits{false, false, 0, monotonic::Deadline::never()};
    const bool interval_is_max = timeouts.ReadIntervalTimeout == MAXDWORD;
    if (interval_is_max && timeouts.ReadTotalTimeoutMultiplier == 0 && timeouts.ReadTotalTimeoutConstant == 0) {
        limits.only_waiting_bytes = true;
        return limits;
    }
    // A constant of MAXDWORD, or of 0 with the multiplier at MAXDWORD, matches neither mode and
    // falls to the general rule below.
    if (interval_is_max && timeouts.ReadTotalTimeoutMultiplier == MAXDWORD &&
        timeouts.ReadTotalTimeoutConstant != 0 && timeouts.ReadTotalTimeoutConstant != MAXDWORD) {
        limits.end_at_first_bytes = true;
        limits.total = monotonic::Deadline::after_ms(began, timeouts.ReadTotalTimeoutConstant);
        return limits;
    }
    // An interval of MAXDWORD reaches here too, as an interval of 4294967295 ms, when the totals
    // fit neither mode above.
    limits.interval_ms = timeouts.ReadIntervalTimeout;
    limits.total = total_deadline(timeouts.ReadTotalTimeoutMultiplier, timeouts.ReadTotalTimeoutConstant, count, began);
    return limits;
}

monotonic::Deadline write_deadline(const COMMTIMEOUTS& timeouts, DWORD count, monotonic::Nanoseconds began) {
    return total_deadline(timeouts.WriteTotalTimeoutMultiplier, timeouts.WriteTotalTimeoutConstant, count, began);
}
