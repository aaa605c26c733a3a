/*
 * Forwards each loopback TCP client to a server opened by the Connect callable, holding every
 * piece it reads for half the round trip before writing it on. One thread accepts clients, waking
 * every 20 ms to check stopping_, and each client gets a thread of its own running forward. The
 * destructor sets stopping_ and joins them all.
 */
#include "bench/delaying_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct Piece {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

}  // namespace

DelayingRelay::DelayingRelay(Connect connect_server, std::chrono::microseconds round_trip)
    : connect_server_(std::move(connect_server)), one_way_(round_trip / 2) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The port was 0 at bind, so the kernel chose a free one; getsockname reads it back for
    // port().
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener_, 16);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_clients(); });
}

DelayingRelay::~DelayingRelay() {
    stopping_ = true;
    // The acceptor is joined first, so no thread is added to connections_ while they are being
    // joined here.
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    close(listener_);
}

DelayingRelay::Connect DelayingRelay::to_tcp_port(int port) {
    return [port] {
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        if (connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(server);
            return -1;
        }
        const int on = 1;
        // Nagle's algorithm is off, so small pieces leave as soon as they are due rather than
        // waiting on acknowledgements.
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return server;
    };
}

DelayingRelay::Connect DelayingRelay::to_unix_socket(const std::string& path) {
    return [path] {
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and at most size minus one bytes are copied, so sun_path stays
        // NUL-terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(server);
            return -1;
        }
        return server;
    };
}

void DelayingRelay::accept_clients() {
    while (!stopping_) {
        pollfd watched{listener_, POLLIN, 0};
        if (poll(&watched, 1, 20) <= 0) continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        const std::lock_guard<std::mutex> hold(lock_);
        connections_.emplace_back([this, client] { forward(client); });
    }
}

void DelayingRelay::forward(int client) {
    const int server = connect_server_();
    if (server < 0) {
        close(client);
        return;
    }
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int ends[2] = {client, server};
    std::deque<Piece> queues[2];  // toward ends[i]
    bool open = true;
    while (!stopping_ && open) {
        int wait_ms = 20;
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < 2; ++i) {
            // Every piece already due is written in order; a short or failed write clears open,
            // which ends the loop.
            while (!queues[i].empty() && queues[i].front().due <= now) {
                const std::vector<uint8_t>& bytes = queues[i].front().bytes;
                open = open && write(ends[i], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
                queues[i].pop_front();
            }
            if (!queues[i].empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(queues[i].front().due - now);
                // The cast truncates, so 1 ms is added to wake at or after the due time rather
                // than just before it: a piece due in 7.6 ms gives 7 + 1 = 8 ms, capped at 20.
                wait_ms = std::min<int>(wait_ms, static_cast<int>(left.count()) + 1);
            }
        }
        pollfd watched[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(watched, 2, wait_ms) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (watched[i].revents == 0) continue;
            uint8_t chunk[4096];
            const ssize_t count = read(ends[i], chunk, sizeof chunk);
            if (count <= 0) {
                open = false;
                break;
            }
            // Bytes read from ends[i] are queued toward the other end, due one way's delay from
            // now.
            queues[1 - i].push_back({Clock::now() + one_way_, std::vector<uint8_t>(chunk, chunk + count)});
        }
    }
    close(client);
    close(server);
}
