#include "platform/end_requests.h"

#include <csignal>

#include "platform/win32.h"

namespace {

// Windows ends the process as soon as the handler of a closing console
// returns, and at the latest about 5 s after the close. Until then the
// handler waits: the program's own end, once its run loop has seen the
// request (a tick of about a second at most) and closed the line, ends the
// process and the wait with it.
constexpr DWORD CLOSING_WAIT_MS = 4500;

volatile LONG requested = 0;

void note_request(int signal_number) {
    InterlockedCompareExchange(&requested, signal_number, 0);
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        note_request(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        note_request(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        note_request(CONSOLE_CLOSED_REQUEST);
        Sleep(CLOSING_WAIT_MS);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void catch_end_requests() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

int end_request() {
    return static_cast<int>(requested);
}
