/*
 * Each port call first asks the line kinds whether the path or handle belongs to an added kind
 * and, if so, passes the call to that kind's operation; otherwise it uses the Win32 comm and file
 * calls. Only port_open decides by path, and every later call decides by handle through
 * line_kind_of. On the system path, reads and writes report the count that the call filled in,
 * which starts at 0, so a failed call reads as 0 bytes.
 */
#include "protocol/serial_link.h"

#include <cstdio>

#include "protocol/line_kinds.h"

// A claimed path never reaches CreateFileA; otherwise share mode 0 keeps the port exclusive,
// OPEN_EXISTING creates nothing, and the absence of FILE_FLAG_OVERLAPPED makes every read and
// write synchronous.
HANDLE port_open(const char* path) {
    if (const LineKind* kind = line_kind_claiming(path)) {
        return kind->open(path);
    }
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int configure_port(HANDLE port, int32_t baud_rate, uint32_t interval_ms) {
    if (const LineKind* kind = line_kind_of(port)) {
        return kind->configure(port, baud_rate, interval_ms);
    }
    // The current settings and time-outs are read first so that fields not set below keep their
    // values; if either read fails, -1 is returned before anything changes.
    DCB dcb;
    if (!GetCommState(port, &dcb)) {
        std::fputs("Could not get Port State\n", stderr);
        return -1;
    }
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(port, &timeouts)) {
        std::fputs("Could not read comm timeouts\n", stderr);
        return -1;
    }

    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.fBinary = 1;
    // fParity 0 turns off parity checking on receive, so even parity is sent, but a received
    // parity error is not reported.
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;

    // The interval ends a read once the line has been idle that long after a byte, and a
    // multiplier of 0 with a constant of 100 caps the read at 100 ms. Write totals of 0 mean
    // writes get no time-out.
    timeouts.ReadIntervalTimeout = interval_ms;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 100;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;

    // The result depends only on the reads above: after them, 0 is returned whatever these set
    // calls report.
    SetCommState(port, &dcb);
    SetCommTimeouts(port, &timeouts);
    // A mask of 0 watches for no comm events.
    SetCommMask(port, 0);
    return 0;
}

int32_t port_write(HANDLE port, const uint8_t* data, int32_t count) {
    if (const LineKind* kind = line_kind_of(port)) {
        return kind->write(port, data, count);
    }
    DWORD written = 0;
    WriteFile(port, data, static_cast<DWORD>(count), &written, nullptr);
    return static_cast<int32_t>(written);
}

int32_t port_read(HANDLE port, uint8_t* buffer, uint32_t capacity) {
    if (const LineKind* kind = line_kind_of(port)) {
        return kind->read(port, buffer, capacity);
    }
    DWORD received = 0;
    ReadFile(port, buffer, capacity, &received, nullptr);
    return static_cast<int32_t>(received);
}

int32_t port_read_arriving(HANDLE port, uint8_t* buffer, uint32_t capacity, uint32_t wait_ms) {
    if (const LineKind* kind = line_kind_of(port)) {
        return kind->read_arriving(port, buffer, capacity, wait_ms);
    }
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(port, &timeouts)) {
        return -1;
    }
    // The documented rule for "any bytes end the read, none end it at the
    // constant": both the interval and the multiplier at MAXDWORD.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    // The header asks for a wait_ms of 1 or more, so this constant is the only bound on waiting
    // for a first byte.
    timeouts.ReadTotalTimeoutConstant = wait_ms;
    DWORD received = 0;
    // These time-outs are left on the port, so a later port_read uses them until configure_port
    // runs again.
    if (!SetCommTimeouts(port, &timeouts) || !ReadFile(port, buffer, capacity, &received, nullptr)) {
        return -1;
    }
    return static_cast<int32_t>(received);
}

void port_purge(HANDLE port) {
    if (const LineKind* kind = line_kind_of(port)) {
        kind->purge(port);
        return;
    }
    // FlushFileBuffers on a comm handle waits until pending output has left, which port_discard
    // skips.
    PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR);
    FlushFileBuffers(port);
}

void port_discard(HANDLE port) {
    if (const LineKind* kind = line_kind_of(port)) {
        kind->discard(port);
        return;
    }
    PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR);
}

bool port_limit_write_time(HANDLE port, uint32_t total_ms) {
    if (const LineKind* kind = line_kind_of(port)) {
        return kind->limit_write_time(port, total_ms);
    }
    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(port, &timeouts)) {
        return false;
    }
    // With a multiplier of 0, the limit does not grow with the write's length; the read time-outs
    // keep what was read above.
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = total_ms;
    return SetCommTimeouts(port, &timeouts) != 0;
}

bool port_is_present(HANDLE port) {
    if (const LineKind* kind = line_kind_of(port)) {
        return kind->is_present(port);
    }
    DCB settings;
    // The settings are thrown away; only whether GetCommState still succeeds matters.
    return GetCommState(port, &settings) != 0;
}

void port_close(HANDLE port) {
    if (const LineKind* kind = line_kind_of(port)) {
        kind->close(port);
        return;
    }
    CloseHandle(port);
}
