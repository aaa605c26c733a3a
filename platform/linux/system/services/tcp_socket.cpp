// The system's sockets for tcp_connection: POSIX, one call each.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Nothing needs starting before POSIX sockets are used.
void start_sockets() {}

addrinfo* resolve_addresses(const std::string& host, const std::string& port, TcpConnectFailure& failure,
                            std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG leaves out address families for which the host has no configured address.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        // Errors meaning the name has no address, or the resolver cannot answer now, count as an
        // unknown name; any other resolver error is OTHER.
        failure = resolved == EAI_NONAME || resolved == EAI_NODATA || resolved == EAI_FAIL || resolved == EAI_AGAIN
                      ? TcpConnectFailure::UNKNOWN_NAME
                      : TcpConnectFailure::OTHER;
        reason = gai_strerror(resolved);
        return nullptr;
    }
    // The caller owns the list and releases it with free_addresses.
    return found;
}

const addrinfo* next_address(const addrinfo& entry) {
    return entry.ai_next;
}

void free_addresses(addrinfo* found) {
    freeaddrinfo(found);
}

std::string numeric_address(const addrinfo& entry) {
    char text[INET6_ADDRSTRLEN] = "";
    // Any family other than AF_INET6 is read as an IPv4 address.
    const void* raw = entry.ai_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr);
    inet_ntop(entry.ai_family, raw, text, sizeof text);
    return text;
}

int begin_connect(const addrinfo& entry, TcpSocket& socket, bool& connect_pending) {
    // Non-blocking, so connect returns at once and the wait goes through wait_socket with a
    // deadline; close-on-exec keeps the socket out of child processes.
    const int fd = ::socket(entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry.ai_protocol);
    if (fd < 0) return errno;
    // The socket is handed out before connect, so the caller holds it even when connect fails.
    socket = fd;
    connect_pending = false;
    if (connect(fd, entry.ai_addr, entry.ai_addrlen) == 0) return 0;
    // EINPROGRESS means the connection is still being made: success for now, with the outcome read
    // later through connect_outcome.
    connect_pending = errno == EINPROGRESS;
    return connect_pending ? 0 : errno;
}

SocketWait wait_socket(TcpSocket socket, bool writing, std::chrono::steady_clock::time_point deadline, int& error) {
    for (;;) {
        // The time left is recomputed on each pass, so an interrupted poll does not restart the
        // full wait; a passed deadline polls with 0 and returns at once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now())
                              .count();
        pollfd watched{static_cast<int>(socket), static_cast<short>(writing ? POLLOUT : POLLIN), 0};
        const int result = poll(&watched, 1, left > 0 ? static_cast<int>(left) : 0);
        if (result > 0) return SocketWait::READY;
        if (result == 0) return SocketWait::NOT_IN_TIME;
        // Only EINTR retries; any other poll error goes out through `error`.
        if (errno != EINTR) {
            error = errno;
            return SocketWait::FAILED;
        }
    }
}

int connect_outcome(TcpSocket socket) {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the pending connect's result: 0 on success, else its errno.
    getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

void set_line_options(TcpSocket socket) {
    const int on = 1;
    // Turns off Nagle's algorithm, so short writes go out without waiting.
    setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

long send_some(TcpSocket socket, const uint8_t* data, size_t count, int& error) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t result = send(static_cast<int>(socket), data, count, MSG_NOSIGNAL);
    if (result < 0) error = errno;
    return static_cast<long>(result);
}

long receive_some(TcpSocket socket, uint8_t* buffer, size_t capacity, int& error) {
    // A return of 0 means the peer closed the connection.
    const ssize_t result = recv(static_cast<int>(socket), buffer, capacity, 0);
    if (result < 0) error = errno;
    return static_cast<long>(result);
}

bool would_block(int error) {
    // Both are tested, as they may differ on some systems.
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool cut_short(int error) {
    return error == EINTR;
}

// A server that keeps Nagle's algorithm on holds its next short reply until
// this acknowledgement comes, and a delayed one would cost every block up to
// 40 ms. Linux forgets the setting after a while: it is given at each read.
void acknowledge_now(TcpSocket socket) {
    const int on = 1;
    setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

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

std::string error_text(int error) {
    return std::strerror(error);
}

int timed_out_error() {
    return ETIMEDOUT;
}

int interrupted_error() {
    return EINTR;
}

void close_socket(TcpSocket socket) {
    close(static_cast<int>(socket));
}
