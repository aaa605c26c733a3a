/*
 * Holds the thread's queue of posted messages and a pending quit flag with its code. PostMessageA
 * and PostQuitMessage only record them. next_message hands them out for both GetMessageA and modal
 * loops: after each round of FLTK event handling it takes a posted message first, then the quit,
 * then a due timer. Otherwise it sleeps in FLTK until the next timer is due.
 */
#include "platform/linux/window/message_queue.h"

#include <FL/Fl.H>

#include <deque>

#include "platform/linux/window/timers.h"
#include "platform/linux/window/window_registry.h"

namespace {

std::deque<MSG> posted;
bool quit_posted = false;
int quit_code = 0;

}  // namespace

bool next_message(MSG* message, const bool* stop, bool take_quit) {
    for (;;) {
        // Input and redrawing go before the timers, as on the system.
        Fl::wait(0.0);
        if (stop != nullptr && *stop) {
            return false;
        }
        if (!posted.empty()) {
            *message = posted.front();
            posted.pop_front();
            return true;
        }
        // Calling PostQuitMessage twice before the quit is taken still gives one WM_QUIT, carrying
        // the last code.
        if (take_quit && quit_posted) {
            quit_posted = false;
            *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quit_code), 0, GetTickCount(), POINT{0, 0}};
            return true;
        }
        if (take_due_timer(message)) {
            return true;
        }
        Fl::wait(seconds_until_next_timer());
    }
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (window != nullptr && window_or_error(window) == nullptr) {
        return FALSE;
    }
    posted.push_back(MSG{window, message, wparam, lparam, GetTickCount(), POINT{0, 0}});
    return TRUE;
}

void PostQuitMessage(int exit_code) {
    quit_posted = true;
    quit_code = exit_code;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT first_message, UINT last_message) {
    // Filtering by window or message range is not part of this layer.
    if (message == nullptr || window != nullptr || first_message != 0 || last_message != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    next_message(message, nullptr, true);
    // Every message but WM_QUIT gives TRUE; the quit gives FALSE, which ends the caller's loop.
    return message->message != WM_QUIT;
}
