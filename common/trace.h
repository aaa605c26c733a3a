#pragma once

#include <cstdio>

// Diagnostic trace on standard output: printf-style, no prefix, no time stamp.
// Lines carry their own "\n"; nothing is flushed here.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether trace writes anything; it does unless a program that has no reader
// for it (dfut-cli, quiet or on a terminal) turns it off.
void set_trace_enabled(bool enabled);

// Where the calling thread's trace goes: standard output unless a run on a
// thread of its own gives it a file of its own (dfut-cli's many ports).
void set_trace_stream(std::FILE* stream);
