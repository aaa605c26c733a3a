// The station's page against clients a stranger on the network can run:
// /status.json's time while 8 and then 200 clients drip their heads a line a
// second (each dropped client connecting again at once, as long as the
// bench runs), the serving process's memory while one client sends a 64 MiB
// head, and its file handles while 2,000 connections sit idle. The server is
// page_server_fixture (a station that is not there) in a process of its own,
// started with the open-file limit a login shell gives (1024), so that its
// figures are its own. Prints figures; passes or fails nothing.
//
//   page_slow_clients [FIXTURE]   (default: the build's page_server_fixture;
//                                  another build's, to compare)

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback_client.h"
#include "tests/support/process_use.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr rlim_t kServerFileLimit = 1024;
constexpr auto kDripTime = 12s;  // longer than a head's time, so drops and new connections come too
constexpr auto kStatusEvery = 250ms;
constexpr auto kStatusLimit = 10s;
constexpr int kIdleConnections = 2000;
constexpr size_t kHugeHead = 64u << 20;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The page server in a child process whose standard input stays open (a
// FIFO the bench holds) until the bench ends: it serves until then.
class Server {
public:
    explicit Server(const std::string& program) {
        folder_ = "/tmp/dfut-page-bench-" + std::to_string(getpid());
        mkdir(folder_.c_str(), 0700);
        const std::string input = folder_ + "/in";
        mkfifo(input.c_str(), 0600);
        input_ = open(input.c_str(), O_RDWR | O_CLOEXEC);
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        rlimit server_files = files;
        server_files.rlim_cur = std::min(kServerFileLimit, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &server_files);
        ChildStart start;
        start.args = {program, "--listen", "127.0.0.1:0"};
        start.input_file = input;
        child_ = std::make_unique<ChildProcess>(start);
        // The bench's own clients need more handles than the server's limit.
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        if (child_->wait_for_output("/\n", 10000ms)) {
            const std::string& told = child_->out();
            port_ = std::atoi(told.substr(told.rfind(':') + 1).c_str());
        }
    }
    ~Server() {
        close(input_);
        child_->finish(10000ms);
        unlink((folder_ + "/in").c_str());
        rmdir(folder_.c_str());
    }
    int port() const { return port_; }
    std::string pid() const { return std::to_string(child_->pid()); }

private:
    std::string folder_;
    int input_ = -1;
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};

struct StatusTimes {
    std::vector<double> ms;
    int asked = 0;
    void print(const char* label) {
        std::sort(ms.begin(), ms.end());
        if (ms.empty()) {
            std::printf("%s: 0 of %d answered within %lld s\n", label, asked,
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStatusLimit).count()));
            return;
        }
        std::printf("%s: %zu of %d answered, median %.1f ms, worst %.1f ms\n", label, ms.size(), asked,
                    ms[ms.size() / 2], ms.back());
    }
};

// One /status.json; its time, or -1 when it was not answered 200 in time.
double status_time(int port) {
    const Clock::time_point start = Clock::now();
    LoopbackClient page(port);
    std::string answer;
    if (!page.connected() || !page.send_text("GET /status.json HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n") ||
        !page.ended_within(std::chrono::duration_cast<std::chrono::milliseconds>(kStatusLimit), answer) ||
        http_status(answer) != 200) {
        return -1;
    }
    return ms_since(start);
}

std::unique_ptr<LoopbackClient> slow_client(int port) {
    auto client = std::make_unique<LoopbackClient>(port);
    client->send_text("GET / HTTP/1.1\r\n");
    return client;
}

// `count` clients drip a header line a second each, a dropped one replaced
// at once, while /status.json is asked every kStatusEvery.
void status_among_slow_clients(const Server& server, int count) {
    std::atomic<bool> dripping{true};
    std::atomic<int> dropped{0};
    std::thread drips([&] {
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < count; ++i) clients.push_back(slow_client(server.port()));
        for (int line = 0; dripping; ++line) {
            for (auto& client : clients) {
                std::string ignored;
                if (client->ended_within(0ms, ignored) ||
                    !client->send_text("X-Drip-" + std::to_string(line) + ": x\r\n")) {
                    ++dropped;
                    client = slow_client(server.port());
                }
            }
            for (int tenth = 0; tenth < 10 && dripping; ++tenth) std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(1s);  // all of them connected and dripping
    StatusTimes times;
    const Clock::time_point end = Clock::now() + kDripTime;
    while (Clock::now() < end) {
        ++times.asked;
        const double took = status_time(server.port());
        if (took >= 0) times.ms.push_back(took);
        std::this_thread::sleep_for(kStatusEvery);
    }
    dripping = false;
    drips.join();
    const std::string label = "/status.json among " + std::to_string(count) + " slow clients";
    times.print(label.c_str());
    std::printf("  slow clients the server dropped and that came again: %d\n", dropped.load());
}

void memory_under_a_huge_head(const Server& server) {
    LoopbackClient client(server.port());
    client.send_text("GET / HTTP/1.1\r\nX-Long: ");
    const long before = process_status_kib(server.pid(), "VmRSS");
    forget_peak_memory(server.pid());
    std::string answer;
    const size_t sent = client.send_while_reading(std::string(64 * 1024, 'a'), kHugeHead, answer);
    client.ended_within(10000ms, answer);
    std::printf("a 64 MiB head: answered %d, %.1f MiB sent; the server resident %ld KiB before, peak %ld KiB, "
                "%ld KiB after\n",
                http_status(answer), sent / 1048576.0, before, process_status_kib(server.pid(), "VmHWM"),
                process_status_kib(server.pid(), "VmRSS"));
}

void handles_under_idle_connections(const Server& server) {
    const int before = open_files(server.pid());
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    int connected = 0;
    for (int i = 0; i < kIdleConnections; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(server.port()));
        connected += idle.back()->connected() ? 1 : 0;
    }
    std::this_thread::sleep_for(500ms);  // the server has taken what it takes
    const int held = open_files(server.pid());
    const double took = status_time(server.port());
    char status[64] = "not answered";
    if (took >= 0) std::snprintf(status, sizeof status, "%.1f ms", took);
    std::printf("%d idle connections (%d connected): the server's open files %d before, %d with them; "
                "/status.json meanwhile %s\n",
                kIdleConnections, connected, before, held, status);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : DFUT_PAGE_SERVER_FIXTURE;
    Server server(program);
    if (server.port() == 0) {
        std::fprintf(stderr, "page_slow_clients: %s did not start\n", program.c_str());
        return 1;
    }
    std::printf("page server: %s, open-file limit %llu\n", program.c_str(),
                static_cast<unsigned long long>(kServerFileLimit));
    std::printf("/status.json alone: %.1f ms\n", status_time(server.port()));
    status_among_slow_clients(server, 8);
    status_among_slow_clients(server, 200);
    memory_under_a_huge_head(server);
    handles_under_idle_connections(server);
    return 0;
}
