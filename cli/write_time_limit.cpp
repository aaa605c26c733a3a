#include "cli/write_time_limit.h"

namespace {

// The longest frame, a 1035-byte block, needs 99 ms on the wire at 115200 8E1
// (11 bits a character), and a port with a buffer takes it at once: 500 ms
// lets it through with five times the wire time to spare. A peer that stops
// reading then holds a tick for at most two such writes (a resend and the
// next frame) and one 100 ms read, so --timeout ends a stalled run about
// 1.1 s late at worst. No time per byte: every frame gets the same limit.
constexpr DWORD WRITE_TOTAL_TIMEOUT_MS = 500;

}  // namespace

bool limit_write_time(HANDLE port) {
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(port, &timeouts)) {
        return false;
    }
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = WRITE_TOTAL_TIMEOUT_MS;
    return SetCommTimeouts(port, &timeouts) != 0;
}
