#pragma once

// The one line of progress text a run reports. The buffer holds the longest
// status line, "Programming Completed OK", and its terminator, with room to
// spare; longer text is cut, never written past the buffer. One per thread,
// so that runs on threads of their own do not write over each other's.
constexpr int STATUS_TEXT_SIZE = 64;
extern thread_local char status_text[STATUS_TEXT_SIZE];

// Whoever shows the status line (the window's status field) is told each new
// text; without a listener the text is only kept in status_text.
using StatusListener = void (*)(const char* text);
void listen_to_status(StatusListener listener);

// Formats into status_text and hands it to the listener.
void set_status(const char* format, ...) __attribute__((format(printf, 1, 2)));
