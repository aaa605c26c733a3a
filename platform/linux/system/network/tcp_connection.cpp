/*
 * Opens, sends on, receives from and closes TCP connections over nonblocking sockets, bounding
 * every wait by a steady-clock deadline set from the caller's milliseconds. tcp_connect resolves
 * the name and tries each address in turn under one shared deadline. It reports either the socket
 * and its numeric address, or a failure kind with a message in the same address field. Waits for
 * writability poll in 50 ms steps and check end_request between them, so a request to end stops a
 * connect or a send. A receive waits in a single poll until its deadline.
 */
#include "platform/tcp_connection.h"

#include "platform/end_requests.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_left(Clock::time_point deadline) {
    // Rounds down to whole milliseconds and floors at 0, so a passed deadline gives a zero-timeout
    // poll that only checks readiness.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` until `deadline`, resuming after a signal: a request to
// end is answered by the run loop once the wait's bound has passed.
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd watched{fd, events, 0};
        const int result = poll(&watched, 1, milliseconds_left(deadline));
        // After EINTR the poll resumes with only the time left, because milliseconds_left
        // recomputes it from the deadline.
        if (result < 0 && errno == EINTR) continue;
        return result;
    }
}

// Waits until the socket can be written (a connection made or failed, room
// for more to send) in short steps, so that a request to end is seen: 1
// ready, 0 not in time, -1 asked to end.
int wait_writable(int fd, Clock::time_point deadline) {
    for (;;) {
        if (end_request() != 0) return -1;
        // Example: with 200 ms left the steps are 50, 50, 50 and 50; with 30 ms left, the step
        // ends at the deadline itself.
        const Clock::time_point step = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
        const int ready = wait_for(fd, POLLOUT, step);
        // A step that ran out early loops back to check end_request again. A poll error also comes
        // back as -1, which callers cannot tell apart from a request to end.
        if (ready != 0 || Clock::now() >= deadline) return ready;
    }
}

// EINTR here is what connect_one sets when a request to end stopped the wait, so it reads as
// INTERRUPTED.
TcpConnectFailure failure_of(int error) {
    switch (error) {
    case EINTR:
        return TcpConnectFailure::INTERRUPTED;
    case ECONNREFUSED:
        return TcpConnectFailure::REFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return TcpConnectFailure::UNREACHABLE;
    case ETIMEDOUT:
        return TcpConnectFailure::TIMED_OUT;
    default:
        return TcpConnectFailure::OTHER;
    }
}

std::string numeric_address(const addrinfo& entry) {
    char text[INET6_ADDRSTRLEN] = "";
    const void* raw = entry.ai_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr);
    inet_ntop(entry.ai_family, raw, text, sizeof text);
    return text;
}

// One address: 0 and the connected descriptor, or the errno that ended it.
int connect_one(const addrinfo& entry, Clock::time_point deadline, int& fd) {
    // Nonblocking from the start, so connect returns EINPROGRESS and the wait can be bounded and
    // interrupted. Close-on-exec keeps the socket out of child processes.
    fd = socket(entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry.ai_protocol);
    if (fd < 0) return errno;
    int error = 0;
    if (connect(fd, entry.ai_addr, entry.ai_addrlen) != 0) {
        error = errno;
        // Any other error that connect returns at once is final for this address.
        if (error == EINPROGRESS) {
            const int ready = wait_writable(fd, deadline);
            if (ready < 0) {
                error = EINTR;
            } else if (ready == 0) {
                error = ETIMEDOUT;
            } else {
                socklen_t length = sizeof error;
                // SO_ERROR gives the outcome of the pending connect: 0 once it is made, otherwise
                // its errno, such as ECONNREFUSED.
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
    }
    if (error != 0) {
        close(fd);
        fd = -1;
        return error;
    }
    const int on = 1;
    // Small writes go out at once instead of being held back by Nagle's algorithm.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return 0;
}

}  // namespace

TcpConnection tcp_connect(const std::string& host, const std::string& port, uint32_t timeout_ms) {
    TcpConnection connection;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        // EAI_AGAIN, a temporary resolver failure, also counts as an unknown name.
        connection.failure = resolved == EAI_NONAME || resolved == EAI_NODATA || resolved == EAI_FAIL ||
                                     resolved == EAI_AGAIN
                                 ? TcpConnectFailure::UNKNOWN_NAME
                                 : TcpConnectFailure::OTHER;
        // On failure the address field carries the error text instead of an address.
        connection.address = gai_strerror(resolved);
        return connection;
    }
    // The first address's failure says most: later ones are the same host's
    // other families.
    int first_error = 0;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // One deadline covers all the addresses, so a slow first address can leave no time for the
        // rest. A deadline spent before any attempt reads as a timeout, unless an earlier address
        // already failed.
        if (milliseconds_left(deadline) == 0) {
            if (first_error == 0) first_error = ETIMEDOUT;
            break;
        }
        int fd = -1;
        const int error = connect_one(*entry, deadline, fd);
        if (error == 0) {
            connection.socket = fd;
            connection.address = numeric_address(*entry);
            break;
        }
        if (first_error == 0) first_error = error;
    }
    freeaddrinfo(found);
    if (connection.socket == NO_TCP_SOCKET) {
        connection.failure = failure_of(first_error);
        connection.address = std::strerror(first_error);
    }
    return connection;
}

int32_t tcp_send(TcpSocket socket, const uint8_t* data, size_t count, uint32_t wait_ms) {
    const int fd = static_cast<int>(socket);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE on this call. send may take only
        // part of the block, so the loop resumes from sent.
        const ssize_t result = send(fd, data + sent, count - sent, MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = wait_writable(fd, deadline);
            if (ready < 0) return -1;
            // Out of time: the count already sent is returned, which may be less than count, or
            // even 0.
            if (ready == 0) break;
            continue;
        }
        return -1;
    }
    return static_cast<int32_t>(sent);
}

int32_t tcp_receive(TcpSocket socket, uint8_t* buffer, size_t capacity, uint32_t wait_ms) {
    const int fd = static_cast<int>(socket);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const ssize_t result = recv(fd, buffer, capacity, 0);
        if (result > 0) {
            // Acknowledge at once: a server that keeps Nagle's algorithm on
            // holds its next short reply until this acknowledgement comes,
            // and a delayed one would cost every block up to 40 ms.
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            return static_cast<int32_t>(result);
        }
        // recv returns 0 when the peer closes in order; that is reported as -1, because a return
        // of 0 means nothing arrived in time.
        if (result == 0) return -1;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // Unlike sending, this is one poll up to the deadline with no end_request check; a signal
        // only restarts the wait.
        const int ready = wait_for(fd, POLLIN, deadline);
        if (ready == 0) return 0;
        if (ready < 0) return -1;
    }
}

void tcp_close(TcpSocket socket) {
    close(static_cast<int>(socket));
}
