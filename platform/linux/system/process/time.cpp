/*
 * Supplies the tick count, Sleep and microsecond reads from the monotonic clock, through function
 * pointers that test hooks can swap and then reset.
 */
#include "platform/linux/system/process/monotonic_clock.h"
#include "platform/linux/system/test_hooks.h"
#include "platform/microsecond_clock.h"
#include "platform/win32.h"

namespace {

constexpr int64_t NANOSECONDS_PER_US = 1000;
constexpr int64_t MICROSECONDS_PER_MS = 1000;

int64_t monotonic_us() {
    return monotonic::now() / NANOSECONDS_PER_US;
}

void real_sleep(uint32_t milliseconds) {
    // in_ms turns an overlong span into never, and sleep_until returns at once for never.
    monotonic::sleep_until(monotonic::Deadline::in_ms(milliseconds));
}

dfut_platform::MicrosecondSource microsecond_source = monotonic_us;
dfut_platform::SleepAction sleep_action = real_sleep;

}  // namespace

void dfut_platform::set_clock(MicrosecondSource source, SleepAction action) {
    // A null argument restores the real clock or sleep, so a test can undo its hook.
    microsecond_source = source ? source : monotonic_us;
    sleep_action = action ? action : real_sleep;
}

int64_t monotonic_microseconds() {
    return microsecond_source();
}

DWORD GetTickCount(void) {
    // Wraps after 2^32 ms, like the system's count.
    return static_cast<DWORD>(microsecond_source() / MICROSECONDS_PER_MS);
}

void Sleep(DWORD milliseconds) {
    sleep_action(milliseconds);
}
