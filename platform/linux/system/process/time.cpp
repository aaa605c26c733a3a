#include "platform/linux/system/process/monotonic_clock.h"
#include "platform/linux/system/test_hooks.h"
#include "platform/win32.h"

namespace {

uint32_t monotonic_tick() {
    // Wraps after 2^32 ms, like the system's count.
    return static_cast<uint32_t>(monotonic::now() / monotonic::NANOSECONDS_PER_MS);
}

void real_sleep(uint32_t milliseconds) {
    monotonic::sleep_until(monotonic::Deadline::in_ms(milliseconds));
}

dfut_platform::TickSource tick_source = monotonic_tick;
dfut_platform::SleepAction sleep_action = real_sleep;

}  // namespace

void dfut_platform::set_clock(TickSource source, SleepAction action) {
    tick_source = source ? source : monotonic_tick;
    sleep_action = action ? action : real_sleep;
}

DWORD GetTickCount(void) {
    return tick_source();
}

void Sleep(DWORD milliseconds) {
    sleep_action(milliseconds);
}
