/*
 * Opens, writes and reads a TCP connection through Winsock, each under a deadline. tcp_connect
 * starts Winsock and resolves the host. It then tries each address in turn with a non-blocking
 * connect, waiting in 50 ms steps so that an end request cuts the wait short. The first success
 * sets the socket and its numeric address; if none succeeds, the first error gives the failure
 * kind and its system text. tcp_send and tcp_receive loop on the non-blocking socket, wait with
 * select until their own deadline, and tcp_close closes it.
 */
#include "platform/tcp_connection.h"

#include "platform/end_requests.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// SIO_TCP_SET_ACK_FREQUENCY, which not every header names.
constexpr DWORD ACK_FREQUENCY_CONTROL = _WSAIOW(IOC_VENDOR, 23);

// Winsock starts once per process, on the first connection, and stays.
void start_winsock() {
    // A function-local static is initialised once, on the first call; later calls do nothing, and
    // the outcome of the start is not passed on.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Clamped at 0 once the deadline has passed, so select is never given a negative wait.
long milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

// select() on one socket: 1 ready, 0 not in time, -1 failed. A failed
// connect shows in the exception set.
int wait_for(SOCKET socket, bool writing, Clock::time_point deadline) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    const long left = milliseconds_left(deadline);
    // The milliseconds are split into seconds and microseconds: 1250 ms gives {1, 250000}.
    timeval wait{left / 1000, (left % 1000) * 1000};
    // Only the set for the direction asked for is passed, and Winsock ignores the first argument.
    // A pending connect reports success as writable.
    const int result = select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed, &wait);
    // A socket marked failed but not ready means the connect failed. If it is marked both,
    // readiness wins, and connect_one then reads the error from SO_ERROR.
    if (result > 0 && FD_ISSET(socket, &failed) && !FD_ISSET(socket, &ready)) return -1;
    return result < 0 ? -1 : result;
}

// Kept apart from select's -1, 0 and 1, so that callers can tell an end request from a failure.
constexpr int INTERRUPTED = -2;

// Waits until the socket can be written (a connection made, room for more to
// send) in short steps, so that a request to end is seen: 1 ready, 0 not in
// time, -1 failed, INTERRUPTED asked to end.
int wait_writable(SOCKET socket, Clock::time_point deadline) {
    for (;;) {
        if (end_request() != 0) return INTERRUPTED;
        // Each wait lasts at most 50 ms, and end_request is checked before each one: with 120 ms
        // left, the steps are 50, 50 and 20.
        const Clock::time_point step = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
        const int ready = wait_for(socket, true, step);
        // A step that runs out before the real deadline loops again; 0 comes back only once the
        // real deadline has passed.
        if (ready != 0 || Clock::now() >= deadline) return ready;
    }
}

// Maps a Winsock error to the broad kinds a caller reports. Any code not listed, 0 included, gives
// OTHER.
TcpConnectFailure failure_of(int error) {
    switch (error) {
    case WSAEINTR:
        return TcpConnectFailure::INTERRUPTED;
    case WSAECONNREFUSED:
        return TcpConnectFailure::REFUSED;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
        return TcpConnectFailure::UNREACHABLE;
    case WSAETIMEDOUT:
        return TcpConnectFailure::TIMED_OUT;
    default:
        return TcpConnectFailure::OTHER;
    }
}

// Asks the system for the message text of a Winsock or getaddrinfo code, then strips trailing
// newlines, carriage returns and full stops, so "Text.\r\n" becomes "Text".
std::string system_text(int error) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error), 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// NI_NUMERICHOST makes this the address in digits, never a name found by reverse lookup.
std::string numeric_address(const addrinfo& entry) {
    char text[NI_MAXHOST] = "";
    getnameinfo(entry.ai_addr, static_cast<int>(entry.ai_addrlen), text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    return text;
}

// Tries one resolved address. It returns 0 and sets connected on success; otherwise it closes the
// socket and returns a Winsock error.
int connect_one(const addrinfo& entry, Clock::time_point deadline, SOCKET& connected) {
    SOCKET s = socket(entry.ai_family, entry.ai_socktype, entry.ai_protocol);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    u_long non_blocking = 1;
    // The socket stays non-blocking, so connect usually returns WSAEWOULDBLOCK at first, and
    // tcp_send and tcp_receive depend on WSAEWOULDBLOCK to know when to wait.
    ioctlsocket(s, FIONBIO, &non_blocking);
    int error = 0;
    if (connect(s, entry.ai_addr, static_cast<int>(entry.ai_addrlen)) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            const int ready = wait_writable(s, deadline);
            // An end request becomes WSAEINTR and a deadline becomes WSAETIMEDOUT, so failure_of
            // reports them as INTERRUPTED and TIMED_OUT.
            if (ready == INTERRUPTED) {
                error = WSAEINTR;
            } else if (ready == 0) {
                error = WSAETIMEDOUT;
            } else {
                // Whether the socket is ready or failed, SO_ERROR holds the connect's result, 0
                // for connected. A failure that select saw with no stored error counts as refused.
                int length = sizeof error;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
                if (ready < 0 && error == 0) error = WSAECONNREFUSED;
            }
        }
    }
    // Any error closes the socket here, so the caller holds a socket only when 0 comes back.
    if (error != 0) {
        closesocket(s);
        return error;
    }
    const BOOL on = TRUE;
    // TCP_NODELAY sends short writes at once instead of holding them back under Nagle's algorithm.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Acknowledge every segment at once: a server that keeps Nagle's
    // algorithm on holds its next short reply until the acknowledgement
    // comes. Older systems refuse it, and the line works all the same.
    DWORD every_segment = 1;
    DWORD returned = 0;
    WSAIoctl(s, ACK_FREQUENCY_CONTROL, &every_segment, sizeof every_segment, nullptr, 0, &returned, nullptr, nullptr);
    connected = s;
    return 0;
}

}  // namespace

// The deadline is set before getaddrinfo, so time spent on the name lookup comes out of the
// connect time, though the lookup itself is not stopped by the deadline.
TcpConnection tcp_connect(const std::string& host, const std::string& port, uint32_t timeout_ms) {
    start_winsock();
    TcpConnection connection;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        connection.failure = resolved == WSAHOST_NOT_FOUND || resolved == WSANO_DATA || resolved == WSATRY_AGAIN
                                 ? TcpConnectFailure::UNKNOWN_NAME
                                 : TcpConnectFailure::OTHER;
        // On a lookup failure, the address field carries the system's reason text instead of an
        // address.
        connection.address = system_text(resolved);
        return connection;
    }
    int first_error = 0;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Once the deadline has passed, no further address is tried; if nothing had failed before
        // that, the failure is a timeout.
        if (milliseconds_left(deadline) == 0) {
            if (first_error == 0) first_error = WSAETIMEDOUT;
            break;
        }
        SOCKET s = INVALID_SOCKET;
        const int error = connect_one(*entry, deadline, s);
        if (error == 0) {
            connection.socket = static_cast<TcpSocket>(s);
            connection.address = numeric_address(*entry);
            break;
        }
        // Only the first error is kept: if an IPv6 address is refused and then an IPv4 one times
        // out, the failure is REFUSED.
        if (first_error == 0) first_error = error;
    }
    freeaddrinfo(found);
    // No address connected, so the first error decides the failure kind and the text.
    if (connection.socket == NO_TCP_SOCKET) {
        connection.failure = failure_of(first_error);
        connection.address = system_text(first_error);
    }
    return connection;
}

// Sends all count bytes unless wait_ms runs out. It returns the number sent, which is fewer than
// count on a timeout, or -1 on an error or an end request. One deadline covers the whole call, not
// each wait.
int32_t tcp_send(TcpSocket socket, const uint8_t* data, size_t count, uint32_t wait_ms) {
    const SOCKET s = static_cast<SOCKET>(socket);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    size_t sent = 0;
    while (sent < count) {
        // send may take only part of the rest; the loop carries on from data + sent.
        const int result = send(s, reinterpret_cast<const char*>(data + sent), static_cast<int>(count - sent), 0);
        if (result > 0) {
            sent += static_cast<size_t>(result);
            continue;
        }
        if (result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            const int ready = wait_writable(s, deadline);
            if (ready < 0) return -1;
            // When time runs out, the loop ends and the partial count is returned rather than an
            // error.
            if (ready == 0) break;
            continue;
        }
        return -1;
    }
    return static_cast<int32_t>(sent);
}

// Returns the bytes read (at most capacity), 0 when nothing arrives before wait_ms, or -1 on an
// error or when the peer has closed, which recv shows as 0.
int32_t tcp_receive(TcpSocket socket, uint8_t* buffer, size_t capacity, uint32_t wait_ms) {
    const SOCKET s = static_cast<SOCKET>(socket);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const int result = recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
        if (result > 0) return result;
        if (result == 0) return -1;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
        // This is one select up to the deadline rather than 50 ms steps, so end_request is not
        // checked while waiting here.
        const int ready = wait_for(s, false, deadline);
        if (ready == 0) return 0;
        if (ready < 0) return -1;
    }
}

// After this call, the TcpSocket value no longer names an open socket.
void tcp_close(TcpSocket socket) {
    closesocket(static_cast<SOCKET>(socket));
}
