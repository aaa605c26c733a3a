#pragma once

// A bare TCP client of a server on this machine's loopback, for what a
// browser never sends: heads cut short, dripped or far too long. Every wait
// is bounded by the caller's limit.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

class LoopbackClient {
public:
    // Connected within 10 s, or not at all: a server that takes no
    // connections leaves connect() waiting on the kernel's retries for minutes.
    explicit LoopbackClient(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
            return;
        pollfd wait{socket_, POLLOUT, 0};
        int failure = -1;
        socklen_t length = sizeof failure;
        if (poll(&wait, 1, 10000) == 1) getsockopt(socket_, SOL_SOCKET, SO_ERROR, &failure, &length);
        fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) & ~O_NONBLOCK);
        connected_ = failure == 0;
    }
    ~LoopbackClient() { close(socket_); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    int socket() const { return socket_; }

    // False once the server no longer takes what is sent.
    bool send_text(std::string_view text) {
        while (!text.empty()) {
            const ssize_t sent = send(socket_, text.data(), text.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            text.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Sends `total` bytes, `piece` after `piece`, while reading what the
    // server answers into `answer`: an answer may come long before the last
    // byte. Stops early when the server takes no more for 10 s or closes;
    // returns the bytes sent.
    size_t send_while_reading(std::string_view piece, size_t total, std::string& answer) {
        size_t sent = 0;
        bool reading = true;
        while (sent < total) {
            pollfd wait{socket_, static_cast<short>(POLLOUT | (reading ? POLLIN : 0)), 0};
            if (poll(&wait, 1, 10000) <= 0) break;
            if (reading && (wait.revents & POLLIN) != 0) {
                char got[4096];
                const ssize_t length = recv(socket_, got, sizeof got, 0);
                if (length > 0) answer.append(got, static_cast<size_t>(length));
                reading = length > 0;
                continue;
            }
            if ((wait.revents & (POLLERR | POLLHUP)) != 0) break;
            const size_t length = std::min(piece.size(), total - sent);
            const ssize_t wrote = send(socket_, piece.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote < 0 && errno != EAGAIN) break;
            if (wrote > 0) sent += static_cast<size_t>(wrote);
        }
        return sent;
    }

    // Whether the server has ended the connection within `limit`, keeping what
    // it sent before in `answer`.
    bool ended_within(std::chrono::milliseconds limit, std::string& answer) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd wait{socket_, POLLIN, 0};
            // Looked at once even when the limit is none.
            if (poll(&wait, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
            char piece[4096];
            const ssize_t got = recv(socket_, piece, sizeof piece, 0);
            if (got <= 0) return true;
            answer.append(piece, static_cast<size_t>(got));
        }
    }

private:
    int socket_;
    bool connected_ = false;
};

// The status code of an HTTP answer, 0 when it is none.
inline int http_status(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}
