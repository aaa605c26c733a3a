// The loops of a TCP connection, the same for every system: each address of
// a name in turn, every wait bounded and given up on a request to end. The
// system's sockets are reached through tcp_socket.h.
#include "platform/tcp_connection.h"

#include <algorithm>
#include <chrono>

#include "platform/end_requests.h"
#include "platform/tcp_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

bool past(Clock::time_point deadline) {
    return Clock::now() >= deadline;
}

enum class WriteWait { READY, NOT_IN_TIME, FAILED, END_REQUESTED };

// Waits until the socket can be written (a connection made or failed, room
// for more to send) in short steps, so that a request to end is seen.
WriteWait wait_writable(TcpSocket socket, Clock::time_point deadline, int& error) {
    for (;;) {
        if (end_request() != 0) return WriteWait::END_REQUESTED;
        const Clock::time_point step = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
        switch (wait_socket(socket, true, step, error)) {
        case SocketWait::READY:
            return WriteWait::READY;
        case SocketWait::FAILED:
            return WriteWait::FAILED;
        case SocketWait::NOT_IN_TIME:
            break;
        }
        if (past(deadline)) return WriteWait::NOT_IN_TIME;
    }
}

// One address: 0 and the connected socket, or the error that ended it.
int connect_one(const addrinfo& entry, Clock::time_point deadline, TcpSocket& connected) {
    TcpSocket socket = NO_TCP_SOCKET;
    bool pending = false;
    int error = begin_connect(entry, socket, pending);
    if (error == 0 && pending) {
        switch (wait_writable(socket, deadline, error)) {
        case WriteWait::READY:
            error = connect_outcome(socket);
            break;
        case WriteWait::NOT_IN_TIME:
            error = timed_out_error();
            break;
        case WriteWait::END_REQUESTED:
            error = interrupted_error();
            break;
        case WriteWait::FAILED:
            break;
        }
    }
    if (error != 0) {
        if (socket != NO_TCP_SOCKET) close_socket(socket);
        return error;
    }
    set_line_options(socket);
    connected = socket;
    return 0;
}

}  // namespace

TcpConnection tcp_connect(const std::string& host, const std::string& port, uint32_t timeout_ms) {
    start_sockets();
    TcpConnection connection;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    addrinfo* found = resolve_addresses(host, port, connection.failure, connection.address);
    if (found == nullptr) {
        return connection;
    }
    // The first address's failure says most: later ones are the same host's
    // other families.
    int first_error = 0;
    for (const addrinfo* entry = found; entry != nullptr; entry = next_address(*entry)) {
        if (past(deadline)) {
            if (first_error == 0) first_error = timed_out_error();
            break;
        }
        TcpSocket socket = NO_TCP_SOCKET;
        const int error = connect_one(*entry, deadline, socket);
        if (error == 0) {
            connection.socket = socket;
            connection.address = numeric_address(*entry);
            break;
        }
        if (first_error == 0) first_error = error;
    }
    free_addresses(found);
    if (connection.socket == NO_TCP_SOCKET) {
        connection.failure = failure_of(first_error);
        connection.address = error_text(first_error);
    }
    return connection;
}

int32_t tcp_send(TcpSocket socket, const uint8_t* data, size_t count, uint32_t wait_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    size_t sent = 0;
    while (sent < count) {
        int error = 0;
        const long result = send_some(socket, data + sent, count - sent, error);
        if (result > 0) {
            sent += static_cast<size_t>(result);
            continue;
        }
        if (result < 0 && cut_short(error)) continue;
        if (result < 0 && would_block(error)) {
            const WriteWait ready = wait_writable(socket, deadline, error);
            if (ready == WriteWait::NOT_IN_TIME) break;
            if (ready != WriteWait::READY) return -1;
            continue;
        }
        return -1;
    }
    return static_cast<int32_t>(sent);
}

int32_t tcp_receive(TcpSocket socket, uint8_t* buffer, size_t capacity, uint32_t wait_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        int error = 0;
        const long result = receive_some(socket, buffer, capacity, error);
        if (result > 0) {
            acknowledge_now(socket);
            return static_cast<int32_t>(result);
        }
        if (result == 0) return -1;
        if (cut_short(error)) continue;
        if (!would_block(error)) return -1;
        switch (wait_socket(socket, false, deadline, error)) {
        case SocketWait::NOT_IN_TIME:
            return 0;
        case SocketWait::FAILED:
            return -1;
        case SocketWait::READY:
            break;
        }
    }
}

void tcp_close(TcpSocket socket) {
    close_socket(socket);
}
