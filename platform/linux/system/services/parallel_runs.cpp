/*
 * Runs `body` once for each index from 0 to count-1, each on its own thread, and meanwhile calls
 * `watch` on the calling thread between waits of up to period_ms.
 */
#include "platform/parallel_runs.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

void run_in_parallel(int count, const std::function<void(int)>& body, const std::function<void()>& watch,
                     unsigned period_ms) {
    std::mutex mutex;
    std::condition_variable ended;
    int running = count;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            body(i);
            const std::lock_guard<std::mutex> lock(mutex);
            --running;
            ended.notify_all();
        });
    }
    for (;;) {
        watch();
        std::unique_lock<std::mutex> lock(mutex);
        if (running == 0) break;
        // A body ending wakes the wait early, so `watch` also runs after each one.
        ended.wait_for(lock, std::chrono::milliseconds(period_ms));
    }
    for (std::thread& thread : threads) thread.join();
    // This last call comes after every thread has been joined.
    watch();
}
