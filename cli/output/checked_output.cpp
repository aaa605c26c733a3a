#include "cli/output/checked_output.h"

#include <cerrno>
#include <cstring>

#include "platform/closed_pipes.h"

namespace {

constexpr size_t LARGE_BUFFER_BYTES = 64 * 1024;
// A failure in a write or flush of other code (the state machine flushes the
// trace too): its error number is gone, until a failure of our own tells it.
constexpr int UNKNOWN_ERROR = -1;

// The first failure is kept, unless only its being is known. The stream's
// error flag is cleared, so that it shows only failures to come.
void note(CheckedOutput& output, int error_number) {
    if (error_number != EPIPE && (output.error_number == 0 || output.error_number == UNKNOWN_ERROR)) {
        output.error_number = error_number;
    }
    std::clearerr(output.stream);
}

}  // namespace

void give_large_buffer(CheckedOutput& output) {
    // The C library takes the size only with a buffer of the caller's.
    if (output.stream == stdout) {
        static char standard_output_buffer[LARGE_BUFFER_BYTES];
        std::setvbuf(stdout, standard_output_buffer, _IOFBF, LARGE_BUFFER_BYTES);
        return;
    }
    output.buffer.resize(LARGE_BUFFER_BYTES);
    std::setvbuf(output.stream, output.buffer.data(), _IOFBF, LARGE_BUFFER_BYTES);
}

void write_checked(CheckedOutput& output, const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), output.stream) != text.size()) {
        note(output, errno);
    }
}

void flush_checked(CheckedOutput& output) {
    if (std::fflush(output.stream) != 0) {
        note(output, errno);
    } else if (std::ferror(output.stream)) {
        note(output, reader_has_gone(output.stream) ? EPIPE : UNKNOWN_ERROR);
    }
}

void close_checked(CheckedOutput& output) {
    flush_checked(output);
    if (std::fclose(output.stream) != 0) {
        note(output, errno);
    }
    output.stream = nullptr;
}

bool output_lost(const CheckedOutput& output) {
    return output.error_number != 0;
}

std::string loss_reason(const CheckedOutput& output) {
    return output.error_number == UNKNOWN_ERROR ? "a write failed" : std::strerror(output.error_number);
}
