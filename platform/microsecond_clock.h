// The process's one clock finer than GetTickCount, for timing bytes on the
// line: microseconds on a monotonic count from an arbitrary start. On Linux
// GetTickCount reads the same count in milliseconds, so that the test clock
// (test_hooks.h) drives both; on Windows it is the performance counter.
#pragma once

#include <cstdint>

int64_t monotonic_microseconds();
