#pragma once

// A real ser2net (Debian's package) in a child process, serving devices on
// ptys at free local ports under a configuration the test writes; and a tiny
// Telnet server of the test's own, which records what a client sends.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/free_tcp_port.h"

// Whether something accepts connections at 127.0.0.1:port within `limit_ms`.
bool wait_until_listening(int port, int limit_ms);

class Ser2net {
public:
    struct Line {
        std::string accepter;  // "telnet(rfc2217)" or "tcp"
        std::string device;    // the tty it serves
        int port = 0;          // chosen when the server starts
        // ser2net's own default: hold what the device sends until the line
        // has been quiet for two characters (at least 1 ms) before passing it on.
        bool chardelay = true;
    };

    // Starts ser2net serving `lines`, each on a free port, and waits until it listens.
    Ser2net(const std::string& folder, std::vector<Line> lines);
    // Stops it if it still runs.
    ~Ser2net();

    bool listening() const { return listening_; }
    int port(size_t line) const { return lines_[line].port; }
    std::string url(size_t line) const;
    // Ends the server as an operator would (SIGTERM): its connections close.
    void stop();

private:
    std::vector<Line> lines_;
    std::unique_ptr<ChildProcess> process_;
    bool listening_ = false;
};

// A Telnet server of the test's own on a free port: it takes one client,
// keeps every byte the client sends and answers only with `answer` once the
// client has sent `trigger` (nothing when `answer` is empty).
class RecordingServer {
public:
    RecordingServer(std::vector<uint8_t> trigger, std::vector<uint8_t> answer);
    ~RecordingServer();

    int port() const { return port_; }
    std::vector<uint8_t> received() const;

private:
    void serve();

    std::vector<uint8_t> trigger_;
    std::vector<uint8_t> answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<uint8_t> received_;
    std::thread thread_;
};

// A server of the test's own that takes every client, says `words` and hangs
// up at once, as ser2net does on a port that is still in use.
class HangingUpServer {
public:
    explicit HangingUpServer(std::string words);
    ~HangingUpServer();

    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void serve();

    std::string words_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A server of the test's own that takes one client and sends it `pattern`
// over and over as fast as the client takes it, never reading a byte: a
// broken or hostile server (Telnet requests without end, a flood of data).
class FloodingServer {
public:
    explicit FloodingServer(std::vector<uint8_t> pattern);
    ~FloodingServer();

    int port() const { return port_; }
    // Bytes the client took.
    long long sent() const { return sent_; }

private:
    void serve();

    std::vector<uint8_t> pattern_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<long long> sent_{0};
    std::thread thread_;
};

// An address that never answers a connection: a listening socket that
// accepts nobody, its backlog filled by connections of its own, so that a
// new one's SYN goes unanswered.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();

    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};
