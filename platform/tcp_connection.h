// A TCP connection through the system's sockets, for dfut-cli's network
// lines: one loop for every system over its sockets (tcp_socket.h).
// Every wait is bounded; nothing here blocks longer than it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using TcpSocket = intptr_t;
constexpr TcpSocket NO_TCP_SOCKET = -1;

// INTERRUPTED: a request to end (end_requests.h) came while connecting.
enum class TcpConnectFailure { NONE, UNKNOWN_NAME, REFUSED, UNREACHABLE, TIMED_OUT, INTERRUPTED, OTHER };

struct TcpConnection {
    TcpSocket socket = NO_TCP_SOCKET;
    TcpConnectFailure failure = TcpConnectFailure::NONE;
    // The address connected to, numeric ("127.0.0.1", "::1"), or what went
    // wrong in the system's words.
    std::string address;
};

// Connects to `host` (a name or an address) at `port`, trying each address
// that the name resolves to (IPv6 and IPv4) until one takes the connection,
// all within `timeout_ms`, and gives up when a request to end comes (name
// resolution excepted, which the system bounds). TCP_NODELAY is set: frames are short and each
// waits for its answer, so none may be held back.
TcpConnection tcp_connect(const std::string& host, const std::string& port, uint32_t timeout_ms);

// Sends what the connection takes within `wait_ms`: the bytes sent, or -1
// when the connection is closed or failed, or a request to end came while
// it waited for room (the bytes half sent leave the stream broken).
int32_t tcp_send(TcpSocket socket, const uint8_t* data, size_t count, uint32_t wait_ms);

// Waits at most `wait_ms` for bytes: their count, 0 when none came in time,
// -1 when the server closed the connection or it failed.
int32_t tcp_receive(TcpSocket socket, uint8_t* buffer, size_t capacity, uint32_t wait_ms);

void tcp_close(TcpSocket socket);
