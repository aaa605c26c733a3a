#include "common/trace.h"

#include <cstdarg>
#include <cstdio>

namespace {

bool trace_enabled = true;

}  // namespace

void trace(const char* format, ...) {
    if (!trace_enabled) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void set_trace_enabled(bool enabled) {
    trace_enabled = enabled;
}
