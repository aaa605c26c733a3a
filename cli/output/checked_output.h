#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What dfut-cli writes for a reader to keep (the JSON lines, the port list,
// the help, the version, a trace) is checked as it goes: a write that fails
// (a full disk, a failed device) has lost it, and the program says so and
// ends with OUTPUT_LOST instead of its usual status. A reader that went away
// (`dfut-cli ... | head`) chose to read no further: its closed pipe is no
// failure.
struct CheckedOutput {
    std::FILE* stream = nullptr;
    int error_number = 0;  // of the first failure; 0 while none
    std::vector<char> buffer;  // the stream's, where give_large_buffer gave it one
};

// A buffer that holds all that a run's tick writes (a few trace lines), so
// that a failed write shows in a flush, with its reason, and not inside a
// trace line. A stream that outlives its record (standard output) gets one
// that is never freed.
void give_large_buffer(CheckedOutput& output);

void write_checked(CheckedOutput& output, const std::string& text);

// Writes out what is buffered, also what others wrote to the stream.
void flush_checked(CheckedOutput& output);

// Flushes and closes a file of its own; the stream is null afterwards.
void close_checked(CheckedOutput& output);

bool output_lost(const CheckedOutput& output);

// The system's reason for the first failure: "No space left on device".
std::string loss_reason(const CheckedOutput& output);
