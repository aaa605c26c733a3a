#pragma once

// A relay of the benches' own on a free local TCP port: every connection a
// client makes to it is forwarded to a server (a TCP port or a Unix socket),
// every piece held for half the added round trip in each direction, each
// connection on a thread of its own. A network of the bench's choosing
// between a program and its server.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DelayingRelay {
public:
    // Connects to the server for one client: a socket, or -1.
    using Connect = std::function<int()>;

    DelayingRelay(Connect connect_server, std::chrono::microseconds round_trip);
    ~DelayingRelay();
    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    int port() const { return port_; }

    static Connect to_tcp_port(int port);
    static Connect to_unix_socket(const std::string& path);

private:
    void accept_clients();
    void forward(int client);

    Connect connect_server_;
    std::chrono::microseconds one_way_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<std::thread> connections_;  // guarded by lock_
    std::thread acceptor_;
};
