// Several runs at once, each on a thread of its own: dfut-cli's many ports
// from one command. Each body keeps to its own port and job; what the bodies
// share they only read, or reach through atomics.
#pragma once

#include <functional>

// Calls body(0) ... body(count - 1), each on a thread of its own, and returns
// once all have returned. Meanwhile the calling thread calls `watch` about
// every `period_ms`, and once more after the last body has ended.
void run_in_parallel(int count, const std::function<void(int)>& body, const std::function<void()>& watch,
                     unsigned period_ms);
