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

// What to say when a request ends the process at once; null while requests
// are only noted. The text lives in `last_words_text`, which changes only
// while the pointer is null.
std::string last_words_text;
const std::string* volatile last_words = nullptr;

void note_request(int signal_number) {
    InterlockedCompareExchange(&requested, signal_number, 0);
}

// The handler runs on a thread of its own while the main thread may wait in
// a read, holding the C runtime's lock of its stream: the process is ended
// by the system, with no cleanup that could wait for that lock.
void end_now(const std::string& words) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), words.data(), static_cast<DWORD>(words.size()), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 128 + static_cast<UINT>(requested));
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        note_request(SIGINT);
        break;
    case CTRL_BREAK_EVENT:
        note_request(SIGBREAK);
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        note_request(CONSOLE_CLOSED_REQUEST);
        if (const std::string* words = last_words) end_now(*words);
        Sleep(CLOSING_WAIT_MS);
        return TRUE;
    default:
        return FALSE;
    }
    if (const std::string* words = last_words) end_now(*words);
    return TRUE;
}

}  // namespace

void catch_end_requests() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

int end_request() {
    return static_cast<int>(requested);
}

void end_at_once_saying(const std::string& words) {
    last_words = nullptr;
    last_words_text = words;
    last_words = &last_words_text;
    if (requested != 0) end_now(last_words_text);
}

void end_cleanly_from_here() {
    last_words = nullptr;
}
