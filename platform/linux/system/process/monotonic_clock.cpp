/*
 * Reads the monotonic clock, does deadline arithmetic and sleeps to absolute times, all in
 * nanoseconds on CLOCK_MONOTONIC.
 */
#include "platform/linux/system/process/monotonic_clock.h"

#include <cerrno>

namespace monotonic {

namespace {

constexpr Nanoseconds NANOSECONDS_PER_SECOND = 1000000000;

timespec as_timespec(Nanoseconds span) {
    return timespec{static_cast<time_t>(span / NANOSECONDS_PER_SECOND),
                    static_cast<long>(span % NANOSECONDS_PER_SECOND)};
}

}  // namespace

Nanoseconds now() {
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return static_cast<Nanoseconds>(clock.tv_sec) * NANOSECONDS_PER_SECOND + clock.tv_nsec;
}

Deadline Deadline::after_ms(Nanoseconds start, uint64_t milliseconds) {
    // This is the room left before NEVER, in whole milliseconds; for a start of 0 it is about
    // 9.2e12 ms, so any request at or beyond that becomes never instead of overflowing the sum.
    const uint64_t room_ms = static_cast<uint64_t>((NEVER - start) / NANOSECONDS_PER_MS);
    if (start < 0 || milliseconds >= room_ms) {
        return never();
    }
    return Deadline(start + static_cast<Nanoseconds>(milliseconds) * NANOSECONDS_PER_MS);
}

Nanoseconds Deadline::remaining() const {
    const Nanoseconds left = when_ - now();
    return left > 0 ? left : 0;
}

const timespec* Deadline::remaining_timespec(timespec& storage) const {
    if (is_never()) {
        return nullptr;
    }
    storage = as_timespec(remaining());
    return &storage;
}

void sleep_until(Deadline deadline) {
    if (deadline.is_never()) {
        return;
    }
    // Sleeps to an absolute time, so each retry after EINTR aims at the same instant instead of
    // starting a relative span again.
    const timespec until = as_timespec(deadline.when());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace monotonic
