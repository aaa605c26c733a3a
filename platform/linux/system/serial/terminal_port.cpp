// Reads keep the Windows time-out rules with deadlines on the monotonic clock
// (VTIME counts in tenths of a second, far too coarse for a 20 ms interval):
// the descriptor stays non-blocking, and each call waits in ppoll for what it
// still needs until its deadline.

#include "platform/linux/system/serial/terminal_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/linux/system/serial/comm_timeouts.h"
#include "platform/linux/system/process/last_error.h"
#include "platform/linux/system/process/monotonic_clock.h"
#include "platform/linux/system/ports/port_device.h"
#include "platform/linux/system/serial/serial_line_settings.h"

namespace {

struct TerminalPort {
    PortObject object;  // first, so that the object's address is the port's
    int fd;
    bool exclusive;       // holds TIOCEXCL, to be given back before the close
    bool output_stalled;  // the last write ran out of time with bytes still queued
    DCB dcb;
    // The line as the open found it, given back at the close as careful serial
    // tools do: a terminal left raw at another rate is of no use to the next
    // program. The modem lines are not among it: the open itself raises DTR
    // and RTS, so what was there before cannot be known.
    bool found_line_known;
    termios found_line{};
};

TerminalPort& terminal(PortObject& object) {
    return reinterpret_cast<TerminalPort&>(object);
}

BOOL fail_with_errno(int error_number) {
    set_last_error_from_errno(error_number);
    return FALSE;
}

enum class WaitResult { READY, TIMED_OUT, HUNG_UP, FAILED };

// Waits until `events` are possible on fd or the deadline passes. Interrupted
// waits go on with the time that is left.
WaitResult wait_for(int fd, short events, monotonic::Deadline deadline) {
    for (;;) {
        if (deadline.has_passed()) {
            return WaitResult::TIMED_OUT;
        }
        timespec storage;
        pollfd watched{fd, events, 0};
        const int result = ppoll(&watched, 1, deadline.remaining_timespec(storage), nullptr);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::FAILED;
        }
        if (result == 0) {
            return WaitResult::TIMED_OUT;
        }
        if (watched.revents & events) {
            return WaitResult::READY;
        }
        if (watched.revents & POLLNVAL) {
            errno = EBADF;
            return WaitResult::FAILED;
        }
        return WaitResult::HUNG_UP;  // POLLHUP or POLLERR, and nothing to do
    }
}

// Raises or drops the modem control lines that the DCB holds steady. A pty has
// no such lines and says so; that is no failure.
bool change_modem_lines(int fd, unsigned long request, int lines) {
    return lines == 0 || ioctl(fd, request, &lines) == 0 || errno == ENOTTY || errno == EINVAL;
}

bool set_modem_lines(int fd, const DCB& dcb) {
    int raise = 0;
    int drop = 0;
    if (dcb.fDtrControl == DTR_CONTROL_DISABLE) {
        drop |= TIOCM_DTR;
    } else if (dcb.fDtrControl == DTR_CONTROL_ENABLE) {
        raise |= TIOCM_DTR;
    }
    if (dcb.fRtsControl == RTS_CONTROL_DISABLE) {
        drop |= TIOCM_RTS;
    } else if (dcb.fRtsControl == RTS_CONTROL_ENABLE) {
        raise |= TIOCM_RTS;
    }
    return change_modem_lines(fd, TIOCMBIC, drop) && change_modem_lines(fd, TIOCMBIS, raise);
}

BOOL read_terminal(PortObject& object, uint8_t* bytes, DWORD to_read, DWORD& received) {
    TerminalPort& port = terminal(object);
    const monotonic::Nanoseconds began = monotonic::now();
    const ReadLimits limits = read_limits(object.timeouts, to_read, began);
    monotonic::Nanoseconds last_byte_at = began;
    bool peer_gone = false;
    int error_number = 0;

    while (received < to_read) {
        const ssize_t count = ::read(port.fd, bytes + received, to_read - received);
        if (count > 0) {
            received += static_cast<DWORD>(count);
            last_byte_at = monotonic::now();
            continue;
        }
        if (count == 0 || errno == EIO) {
            peer_gone = true;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            error_number = errno;
            break;
        }
        if (limits.only_waiting_bytes || (limits.end_at_first_bytes && received > 0)) {
            break;
        }
        monotonic::Deadline deadline = limits.total;
        if (received > 0 && limits.interval_ms != 0) {
            deadline = deadline.earlier(monotonic::Deadline::after_ms(last_byte_at, limits.interval_ms));
        }
        const WaitResult waited = wait_for(port.fd, POLLIN, deadline);
        if (waited == WaitResult::TIMED_OUT) {
            break;
        }
        if (waited == WaitResult::HUNG_UP) {
            peer_gone = true;
            break;
        }
        if (waited == WaitResult::FAILED) {
            error_number = errno;
            break;
        }
    }

    if (error_number != 0) {
        return fail_with_errno(error_number);
    }
    // A line that hung up ends the read with what came; with nothing, it failed.
    if (peer_gone && received == 0) {
        return fail_with_errno(EIO);
    }
    return TRUE;
}

BOOL write_terminal(PortObject& object, const uint8_t* bytes, DWORD to_write, DWORD& sent) {
    TerminalPort& port = terminal(object);
    const monotonic::Deadline deadline = write_deadline(object.timeouts, to_write, monotonic::now());
    int error_number = 0;
    bool out_of_time = false;
    while (sent < to_write) {
        const ssize_t count = write(port.fd, bytes + sent, to_write - sent);
        if (count > 0) {
            sent += static_cast<DWORD>(count);
            continue;
        }
        if (count == 0) {
            error_number = EIO;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            error_number = errno;
            break;
        }
        const WaitResult waited = wait_for(port.fd, POLLOUT, deadline);
        if (waited == WaitResult::TIMED_OUT) {
            out_of_time = true;
            break;
        }
        if (waited == WaitResult::HUNG_UP) {
            error_number = EIO;
            break;
        }
        if (waited == WaitResult::FAILED) {
            error_number = errno;
            break;
        }
    }
    port.output_stalled = out_of_time;
    // Out of time is no error, as on Windows: the count shows what went out.
    return error_number == 0 ? TRUE : fail_with_errno(error_number);
}

BOOL get_terminal_settings(PortObject& object, DCB& dcb) {
    TerminalPort& port = terminal(object);
    termios settings;
    if (tcgetattr(port.fd, &settings) != 0) {
        return fail_with_errno(errno);
    }
    dcb = port.dcb;
    return TRUE;
}

BOOL set_terminal_settings(PortObject& object, const DCB& dcb) {
    TerminalPort& port = terminal(object);
    termios requested;
    if (tcgetattr(port.fd, &requested) != 0) {
        return fail_with_errno(errno);
    }
    if (!apply_dcb(dcb, requested)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (tcsetattr(port.fd, TCSANOW, &requested) != 0) {
        // A pty drops the parity bit and then refuses a request that changes
        // nothing else; what it did take is all a pty can take.
        const int error_number = errno;
        termios applied;
        if (error_number != EINVAL || tcgetattr(port.fd, &applied) != 0 ||
            !same_apart_from_character_format(requested, applied)) {
            return fail_with_errno(error_number);
        }
    }
    if (!set_modem_lines(port.fd, dcb)) {
        return fail_with_errno(errno);
    }
    port.dcb = dcb;
    return TRUE;
}

BOOL purge_terminal(PortObject& object, DWORD flags) {
    TerminalPort& port = terminal(object);
    // Every call here is synchronous, so there is never an operation to abort.
    const bool receive = (flags & PURGE_RXCLEAR) != 0;
    const bool transmit = (flags & PURGE_TXCLEAR) != 0;
    if (!receive && !transmit) {
        return TRUE;
    }
    const int queue = receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH;
    if (tcflush(port.fd, queue) != 0) {
        return fail_with_errno(errno);
    }
    if (transmit) {
        port.output_stalled = false;
    }
    return TRUE;
}

BOOL flush_terminal(PortObject& object) {
    // Waits only while the driver still has bytes for the line: a pty passes
    // them straight to the other side, and a hung-up tty answers at once.
    return tcdrain(terminal(object).fd) == 0 ? TRUE : fail_with_errno(errno);
}

BOOL close_terminal(PortObject& object) {
    TerminalPort* port = &terminal(object);
    // Output that a stalled line never took would hold the close until the
    // driver gives up on it; it has nowhere to go.
    if (port->output_stalled) {
        tcflush(port->fd, TCOFLUSH);
    }
    if (port->found_line_known) {
        // After what is still queued: a new rate would garble its last bytes.
        tcsetattr(port->fd, TCSADRAIN, &port->found_line);
    }
    if (port->exclusive) {
        ioctl(port->fd, TIOCNXCL);
    }
    const int result = close(port->fd);  // gives the lock back with it
    const int error_number = errno;
    delete port;
    return result == 0 ? TRUE : fail_with_errno(error_number);
}

constexpr PortOperations TERMINAL_OPERATIONS = {
    read_terminal, write_terminal, get_terminal_settings, set_terminal_settings,
    purge_terminal, flush_terminal, close_terminal,
};

int open_flags_for(DWORD desired_access) {
    const bool reads = (desired_access & GENERIC_READ) != 0;
    const bool writes = (desired_access & GENERIC_WRITE) != 0;
    return reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
}

}  // namespace

PortObject* open_terminal_port(const char* name, DWORD desired_access, bool exclusive) {
    const int fd = open_port_device(name, open_flags_for(desired_access), exclusive, exclusive);
    if (fd < 0) {
        set_last_error_from_errno(errno);
        return nullptr;
    }
    // TIOCEXCL also keeps out programs that open the tty without the lock.
    const bool holds_tiocexcl = exclusive && ioctl(fd, TIOCEXCL) == 0;

    // A Windows port has no line discipline: from the open on, bytes pass as
    // they are.
    termios found_line{};
    const bool found_line_known = tcgetattr(fd, &found_line) == 0;
    termios settings = found_line;
    DCB dcb{};
    if (found_line_known) {
        make_raw(settings);
        tcsetattr(fd, TCSANOW, &settings);
        tcgetattr(fd, &settings);
        dcb = dcb_from_termios(settings);
    }

    TerminalPort* port = new (std::nothrow)
        TerminalPort{PortObject{&TERMINAL_OPERATIONS, COMMTIMEOUTS{}}, fd, holds_tiocexcl, false, dcb,
                     found_line_known, found_line};
    if (port == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return &port->object;
}
