#include "platform/microsecond_clock.h"

#include "platform/win32.h"

int64_t monotonic_microseconds() {
    static const int64_t per_second = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<int64_t>(frequency.QuadPart);
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const int64_t ticks = count.QuadPart;
    return ticks / per_second * 1000000 + ticks % per_second * 1000000 / per_second;
}
