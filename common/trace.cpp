#include "common/trace.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Per thread, so that runs on threads of their own keep their traces apart; a
// program of one thread has one setting.
thread_local bool trace_enabled = true;
thread_local std::FILE* trace_stream = nullptr;  // standard output

}  // namespace

void trace(const char* format, ...) {
    if (!trace_enabled) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(trace_stream != nullptr ? trace_stream : stdout, format, args);
    va_end(args);
}

void set_trace_enabled(bool enabled) {
    trace_enabled = enabled;
}

void set_trace_stream(std::FILE* stream) {
    trace_stream = stream;
}
