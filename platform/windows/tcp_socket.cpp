// The system's sockets for tcp_connection: Winsock, one call each.
#include "platform/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// SIO_TCP_SET_ACK_FREQUENCY, which not every header names.
constexpr DWORD ACK_FREQUENCY_CONTROL = _WSAIOW(IOC_VENDOR, 23);

// Converts between TcpSocket and SOCKET by a plain cast; every function here goes through it.
SOCKET socket_of(TcpSocket socket) {
    return static_cast<SOCKET>(socket);
}

}  // namespace

// Winsock starts once per process, on the first connection, and stays.
void start_sockets() {
    // A function-local static is set up once, on the first call; later calls do nothing, and a
    // failed start is not passed on.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Returns the getaddrinfo list, which the caller frees with free_addresses. On failure it returns
// nullptr with failure and reason filled in: WSAHOST_NOT_FOUND, WSANO_DATA and WSATRY_AGAIN give
// UNKNOWN_NAME, and any other code gives OTHER.
addrinfo* resolve_addresses(const std::string& host, const std::string& port, TcpConnectFailure& failure,
                            std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        failure = resolved == WSAHOST_NOT_FOUND || resolved == WSANO_DATA || resolved == WSATRY_AGAIN
                      ? TcpConnectFailure::UNKNOWN_NAME
                      : TcpConnectFailure::OTHER;
        reason = error_text(resolved);
        return nullptr;
    }
    return found;
}

// Gives nullptr after the last entry, which ends the caller's walk.
const addrinfo* next_address(const addrinfo& entry) {
    return entry.ai_next;
}

void free_addresses(addrinfo* found) {
    freeaddrinfo(found);
}

// NI_NUMERICHOST gives the address in digits, never a name found by reverse lookup.
std::string numeric_address(const addrinfo& entry) {
    char text[NI_MAXHOST] = "";
    getnameinfo(entry.ai_addr, static_cast<int>(entry.ai_addrlen), text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    return text;
}

// Starts a non-blocking connect. It returns 0 with connect_pending false when connected at once, 0
// with connect_pending true when wait_socket must settle the outcome, or the error. Once socket()
// succeeds, the socket is stored even if connect fails, so the caller must close it.
int begin_connect(const addrinfo& entry, TcpSocket& socket, bool& connect_pending) {
    const SOCKET s = ::socket(entry.ai_family, entry.ai_socktype, entry.ai_protocol);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    socket = static_cast<TcpSocket>(s);
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    // Cleared before connect so that a failing call never leaves a true value from an earlier
    // attempt.
    connect_pending = false;
    if (connect(s, entry.ai_addr, static_cast<int>(entry.ai_addrlen)) == 0) return 0;
    const int error = WSAGetLastError();
    connect_pending = error == WSAEWOULDBLOCK;
    return connect_pending ? 0 : error;
}

// select() on one socket. A failed connect shows in the exception set.
SocketWait wait_socket(TcpSocket socket, bool writing, std::chrono::steady_clock::time_point deadline, int& error) {
    const SOCKET s = socket_of(socket);
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    const auto left_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    const long left = left_ms > 0 ? static_cast<long>(left_ms) : 0;
    // A deadline that has passed gives a zero wait, so select only polls; 1500 ms left gives {1,
    // 500000}.
    timeval wait{left / 1000, (left % 1000) * 1000};
    // Only the set for the direction asked for is passed, and Winsock ignores the first argument.
    // A pending connect shows success as writable.
    const int result = select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed, &wait);
    if (result == 0) return SocketWait::NOT_IN_TIME;
    if (result < 0) {
        error = WSAGetLastError();
        return SocketWait::FAILED;
    }
    // A socket marked failed but not ready means the connect failed. Its SO_ERROR becomes the
    // error, and a 0 there is taken as refused.
    if (FD_ISSET(s, &failed) && !FD_ISSET(s, &ready)) {
        error = connect_outcome(socket);
        if (error == 0) error = WSAECONNREFUSED;
        return SocketWait::FAILED;
    }
    return SocketWait::READY;
}

// Read after wait_socket to settle a pending connect: 0 means connected, anything else is the
// Winsock error.
int connect_outcome(TcpSocket socket) {
    int error = 0;
    int length = sizeof error;
    getsockopt(socket_of(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error;
}

// Acknowledge every segment at once: a server that keeps Nagle's algorithm
// on holds its next short reply until the acknowledgement comes. Older
// systems refuse it, and the line works all the same.
void set_line_options(TcpSocket socket) {
    const SOCKET s = socket_of(socket);
    const BOOL on = TRUE;
    // TCP_NODELAY sends short writes at once rather than holding them until earlier data is
    // acknowledged.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    DWORD every_segment = 1;
    DWORD returned = 0;
    WSAIoctl(s, ACK_FREQUENCY_CONTROL, &every_segment, sizeof every_segment, nullptr, 0, &returned, nullptr, nullptr);
}

// Makes one send call and returns the count sent, which may be fewer than count, or SOCKET_ERROR
// with error set. On success, error is left as it was.
long send_some(TcpSocket socket, const uint8_t* data, size_t count, int& error) {
    const int result = send(socket_of(socket), reinterpret_cast<const char*>(data), static_cast<int>(count), 0);
    if (result == SOCKET_ERROR) error = WSAGetLastError();
    return result;
}

// Makes one recv call and returns the bytes read, 0 when the peer has closed, or SOCKET_ERROR with
// error set.
long receive_some(TcpSocket socket, uint8_t* buffer, size_t capacity, int& error) {
    const int result = recv(socket_of(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
    if (result == SOCKET_ERROR) error = WSAGetLastError();
    return result;
}

// WSAEWOULDBLOCK means the caller should wait with wait_socket and try again.
bool would_block(int error) {
    return error == WSAEWOULDBLOCK;
}

// Winsock's calls are not cut short by a signal.
bool cut_short(int) {
    return false;
}

// Every segment is acknowledged at once already (set_line_options).
void acknowledge_now(TcpSocket) {}

// Maps a Winsock error to the broad kinds a caller reports; any code not listed gives OTHER.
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

// Asks the system for the message text of a code, then strips trailing newlines, carriage returns
// and full stops, so "Text.\r\n" becomes "Text".
std::string error_text(int error) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error), 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// Gives the code that the caller's own timeout uses, which failure_of maps to TIMED_OUT.
int timed_out_error() {
    return WSAETIMEDOUT;
}

// Gives the code that the caller's end request uses, which failure_of maps to INTERRUPTED.
int interrupted_error() {
    return WSAEINTR;
}

void close_socket(TcpSocket socket) {
    closesocket(socket_of(socket));
}
