/*
 * Keeps each thread's latest status text and hands every new text to one listener shared by all
 * threads.
 */
#include "common/status.h"

#include <cstdarg>
#include <cstdio>

thread_local char status_text[STATUS_TEXT_SIZE];

namespace {

StatusListener status_listener = nullptr;

}  // namespace

void listen_to_status(StatusListener listener) {
    status_listener = listener;
}

void set_status(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Text past 63 characters is cut, and the buffer always ends in a terminator.
    std::vsnprintf(status_text, sizeof status_text, format, args);
    va_end(args);
    if (status_listener != nullptr) {
        status_listener(status_text);
    }
}
