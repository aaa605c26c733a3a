/*
 * Test servers for network lines. One is a real ser2net child process, driven by a YAML
 * configuration written here, whose ports are waited on until they accept. The others are small
 * TCP servers on loopback: each binds a kernel-chosen port and runs serve() on its own thread.
 * Each serve loop polls with a 20 ms timeout and rechecks stopping_, so a destructor can set the
 * flag, join, then close the listener the thread was polling. BlackHole has no thread; it only
 * fills its listener's queue with connections of its own.
 */
#include "tests/network/ser2net_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

sockaddr_in local_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one,
// returned through port. Any failed step throws.
int bound_listener(int& port, int backlog = 4) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = local_address(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(fd, backlog) != 0) {
        throw std::runtime_error("no local TCP port to listen on");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// Connects and closes every 20 ms until one connect succeeds or the deadline passes. The do-while
// makes at least one attempt even when limit_ms is 0.
bool wait_until_listening(int port, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = local_address(port);
        const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

Ser2net::Ser2net(const std::string& folder, std::vector<Line> lines) : lines_(std::move(lines)) {
    const std::string config = folder + "/ser2net.yaml";
    std::ofstream file(config);
    for (size_t i = 0; i < lines_.size(); ++i) {
        lines_[i].port = free_tcp_port();
        // 115200 8E1 as the device needs; "local" leaves out the modem
        // lines, which a pty has not.
        file << "connection: &line" << i << "\n"
             << "  accepter: " << (lines_[i].accepter == "tcp" ? "" : lines_[i].accepter + ",") << "tcp,127.0.0.1,"
             << lines_[i].port << "\n"
             << "  connector: serialdev," << lines_[i].device << ",115200e81,local\n";
        if (!lines_[i].chardelay) file << "  options:\n    chardelay: false\n";
    }
    // Closing flushes the configuration before ser2net is started to read it.
    file.close();
    ChildStart start;
    start.args = {"ser2net", "-n", "-d", "-c", config, "-P", folder + "/ser2net.pid"};
    start.errors = ChildStart::Errors::WITH_OUTPUT;
    process_ = std::make_unique<ChildProcess>(start);
    // Stays false if the child did not start. The && skips the remaining waits once one port
    // fails; each wait allows up to 10 s.
    listening_ = process_->started();
    for (const Line& line : lines_) {
        listening_ = listening_ && wait_until_listening(line.port, 10000);
    }
}

Ser2net::~Ser2net() {
    stop();
}

std::string Ser2net::url(size_t line) const {
    // Any accepter other than "tcp" is reached as rfc2217.
    const std::string scheme = lines_[line].accepter == "tcp" ? "tcp" : "rfc2217";
    return scheme + "://127.0.0.1:" + std::to_string(lines_[line].port);
}

void Ser2net::stop() {
    // The running() check lets stop be called again: the destructor calls it even after a test
    // already stopped the server.
    if (process_ && process_->running()) {
        process_->send_signal(SIGTERM);
        process_->finish(std::chrono::seconds(10));
    }
}

RecordingServer::RecordingServer(std::vector<uint8_t> trigger, std::vector<uint8_t> answer)
    : trigger_(std::move(trigger)), answer_(std::move(answer)) {
    listener_ = bound_listener(port_);
    // The thread starts only after listener_ and port_ are set, since serve reads them.
    thread_ = std::thread([this] { serve(); });
}

RecordingServer::~RecordingServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::vector<uint8_t> RecordingServer::received() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void RecordingServer::serve() {
    int client = -1;
    // With no answer to send, the server counts as having answered already.
    bool answered = answer_.empty();
    while (!stopping_) {
        // Polls the listener until one client is accepted, then only that client; later clients
        // are never accepted.
        pollfd watched{client < 0 ? listener_ : client, POLLIN, 0};
        if (poll(&watched, 1, 20) <= 0) continue;
        if (client < 0) {
            client = accept(listener_, nullptr, nullptr);
            continue;
        }
        uint8_t chunk[4096];
        const ssize_t count = read(client, chunk, sizeof chunk);
        // End of stream or a read error ends serving; received_ keeps what arrived.
        if (count <= 0) break;
        const std::lock_guard<std::mutex> lock(mutex_);
        received_.insert(received_.end(), chunk, chunk + count);
        // The trigger is searched in everything received so far, so it is found even when split
        // across reads. Only a write that takes the whole answer marks it answered; otherwise it
        // is sent again on the next read.
        if (!answered &&
            std::search(received_.begin(), received_.end(), trigger_.begin(), trigger_.end()) != received_.end()) {
            answered = write(client, answer_.data(), answer_.size()) == static_cast<ssize_t>(answer_.size());
        }
    }
    if (client >= 0) close(client);
}

HangingUpServer::HangingUpServer(std::string words) : words_(std::move(words)) {
    listener_ = bound_listener(port_);
    thread_ = std::thread([this] { serve(); });
}

HangingUpServer::~HangingUpServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
}

void HangingUpServer::serve() {
    while (!stopping_) {
        pollfd watched{listener_, POLLIN, 0};
        if (poll(&watched, 1, 20) <= 0) continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        // Counts accepted clients, which the backoff test bounds.
        ++connections_;
        if (write(client, words_.data(), words_.size()) < 0) {
            // The client went first: nothing to say to it.
        }
        close(client);
    }
}

FloodingServer::FloodingServer(std::vector<uint8_t> pattern) : pattern_(std::move(pattern)) {
    listener_ = bound_listener(port_);
    thread_ = std::thread([this] { serve(); });
}

FloodingServer::~FloodingServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
}

void FloodingServer::serve() {
    int client = -1;
    while (!stopping_ && client < 0) {
        pollfd watched{listener_, POLLIN, 0};
        if (poll(&watched, 1, 20) > 0) client = accept(listener_, nullptr, nullptr);
    }
    std::vector<uint8_t> burst;
    while (burst.size() < 64 * 1024) burst.insert(burst.end(), pattern_.begin(), pattern_.end());
    while (!stopping_ && client >= 0) {
        pollfd watched{client, POLLOUT, 0};
        if (poll(&watched, 1, 20) <= 0) continue;
        // MSG_NOSIGNAL keeps a gone client from raising SIGPIPE. MSG_DONTWAIT turns a full buffer
        // into EAGAIN, retried after the next poll; any other error ends the flood.
        const ssize_t written = send(client, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (written > 0) sent_ += written;
    }
    if (client >= 0) close(client);
}

BlackHole::BlackHole() {
    // Backlog 0, and nothing ever accepts on this listener.
    listener_ = bound_listener(port_, 0);
    const sockaddr_in address = local_address(port_);
    // Linux keeps backlog + 1 connections waiting; a few more make sure.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking connects return at once, and their results are not checked; the fillers
        // only need to occupy the queue.
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
    }
}

BlackHole::~BlackHole() {
    for (const int filler : fillers_) close(filler);
    close(listener_);
}
