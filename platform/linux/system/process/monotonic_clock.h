// The one clock of the layer: reads, writes, window timers, the tick count and
// the tone all measure time here, so that a time-out is always a point on the
// monotonic clock and a wait always asks how much of it is left.
#pragma once

#include <cstdint>
#include <ctime>

namespace monotonic {

using Nanoseconds = int64_t;

constexpr Nanoseconds NANOSECONDS_PER_MS = 1000000;

Nanoseconds now();

// A point on the clock at which a wait ends, or never.
class Deadline {
public:
    static Deadline never() { return Deadline(NEVER); }
    static Deadline at(Nanoseconds when) { return Deadline(when); }
    // `milliseconds` after `start`; a span too long to represent is never.
    static Deadline after_ms(Nanoseconds start, uint64_t milliseconds);
    static Deadline in_ms(uint64_t milliseconds) { return after_ms(now(), milliseconds); }

    bool is_never() const { return when_ == NEVER; }
    Nanoseconds when() const { return when_; }
    bool has_passed() const { return !is_never() && when_ <= now(); }
    // Time left, 0 once passed; meaningless for never.
    Nanoseconds remaining() const;
    // The remaining time as ppoll takes it: nullptr for never.
    const timespec* remaining_timespec(timespec& storage) const;
    Deadline earlier(Deadline other) const { return other.when_ < when_ ? other : *this; }

private:
    static constexpr Nanoseconds NEVER = INT64_MAX;
    explicit Deadline(Nanoseconds when) : when_(when) {}
    Nanoseconds when_;
};

// Sleeps until the deadline has passed, through interruptions. A deadline of
// never returns at once: nothing in the layer sleeps for ever.
void sleep_until(Deadline deadline);

}  // namespace monotonic
