/*
 * Keeps the window timers in one list, at most one entry for each window and id, with each entry's
 * next due time on the monotonic clock. SetTimer adds or resets an entry, and KillTimer and
 * kill_window_timers drop entries. take_due_timer turns the earliest overdue entry into one
 * WM_TIMER message and moves its due time forward. seconds_until_next_timer tells the caller how
 * long it may wait for the next one.
 */
#include "platform/linux/window/timers.h"

#include <algorithm>
#include <vector>

#include "platform/linux/system/process/monotonic_clock.h"
#include "platform/linux/system/process/platform_log.h"
#include "platform/linux/window/window_registry.h"

namespace {

using monotonic::Nanoseconds;

struct Timer {
    HWND window;
    UINT_PTR id;
    // The period and the due time are both kept in nanoseconds; the due time is an absolute
    // reading of monotonic::now().
    Nanoseconds interval;
    TIMERPROC procedure;
    Nanoseconds due;
};

// Nothing here locks this list, so every call has to come from the same thread.
std::vector<Timer> timers;

// What FLTK takes for "wait until something happens".
constexpr double FOREVER_SECONDS = 1e20;
constexpr double NANOSECONDS_PER_SECOND = 1e9;

Timer* find_timer(HWND window, UINT_PTR id) {
    for (Timer& timer : timers) {
        if (timer.window == window && timer.id == id) {
            return &timer;
        }
    }
    return nullptr;
}

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR timer_id, UINT elapse_ms, TIMERPROC timer_proc) {
    platform_log("SetTimer id=%lu ms=%u", static_cast<unsigned long>(timer_id), elapse_ms);
    // Timers belong to windows here; the thread timers of the system are not part of this layer.
    if (window_or_error(window) == nullptr) {
        return 0;
    }
    // A period outside the range is pulled to its nearest end, so a period of 0 ms still gives a
    // timer that repeats.
    const Nanoseconds interval =
        std::clamp<UINT>(elapse_ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM) * monotonic::NANOSECONDS_PER_MS;
    const Nanoseconds due = monotonic::now() + interval;
    // Setting a timer again replaces it and starts its count afresh.
    if (Timer* timer = find_timer(window, timer_id)) {
        timer->interval = interval;
        timer->procedure = timer_proc;
        timer->due = due;
    } else {
        timers.push_back(Timer{window, timer_id, interval, timer_proc, due});
    }
    // Success is reported as 1, not as the id that was given.
    return 1;
}

BOOL KillTimer(HWND window, UINT_PTR timer_id) {
    platform_log("KillTimer id=%lu", static_cast<unsigned long>(timer_id));
    const auto end = std::remove_if(timers.begin(), timers.end(), [&](const Timer& timer) {
        return timer.window == window && timer.id == timer_id;
    });
    // Anything moved past the new end means a matching timer existed.
    const bool found = end != timers.end();
    timers.erase(end, timers.end());
    return found;
}

void kill_window_timers(HWND window) {
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& timer) { return timer.window == window; }),
                 timers.end());
}

bool take_due_timer(MSG* message) {
    const Nanoseconds now = monotonic::now();
    Timer* first = nullptr;
    for (Timer& timer : timers) {
        // The comparison is strict, so when two timers are due at the same time the one earlier in
        // the list goes first.
        if (timer.due <= now && (first == nullptr || timer.due < first->due)) {
            first = &timer;
        }
    }
    if (first == nullptr) {
        return false;
    }
    *message = MSG{first->window, WM_TIMER, first->id, reinterpret_cast<LPARAM>(first->procedure),
                   GetTickCount(), POINT{0, 0}};
    // The next count runs from this one's due time; falls that were missed
    // meanwhile are not made up for.
    first->due += first->interval;
    // With a 100 ms period, a due time of 1000 ms and now at 1350 ms, the due time first becomes
    // 1100 ms, which is still past, so it is set to 1450 ms instead.
    if (first->due <= now) {
        first->due = now + first->interval;
    }
    return true;
}

double seconds_until_next_timer() {
    if (timers.empty()) {
        return FOREVER_SECONDS;
    }
    // Starting from the front element is sound only because the empty case has already returned.
    Nanoseconds next = timers.front().due;
    for (const Timer& timer : timers) {
        next = std::min(next, timer.due);
    }
    return static_cast<double>(monotonic::Deadline::at(next).remaining()) / NANOSECONDS_PER_SECOND;
}
