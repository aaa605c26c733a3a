// A station's hand-over from board to board under strain: 8 slots, each a
// simulated line of 4 boards (paced at 115200 8E1) on which the next board
// answers SWAP after the last one left, swaps of 0.1, 0.3, 1 and 3 s, each
// with the records written at once and with another program holding the
// SQLite file's write lock 2.5 s at a time; three busy loops beside it all.
// Prints, per case: the boards that came, those updated (flash equal to the
// image), those never updated (skipped) and those written more than once,
// the completed results, and whether the station ended by itself. A board
// that came and was never updated is an error (exit 1); time is printed,
// never judged.
//
//   station_handover [BOARDS]   (default 4 boards a slot)

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/simulated_device.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int SLOTS = 8;
constexpr int IMAGE_BYTES = 8 * 1024;
constexpr auto RECORD_DELAY = 2500ms;
constexpr int BUSY_LOOPS = 3;

// Another program (a report, a sqlite3 shell) holding the file's write lock
// RECORD_DELAY at a time, with a moment free between, until stopped.
class RecordLocker {
public:
    explicit RecordLocker(const std::string& file) : thread_([this, file] { hold(file); }) {}
    ~RecordLocker() {
        stopping_ = true;
        thread_.join();
    }

private:
    void hold(const std::string& file) {
        sqlite3* db = nullptr;
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return;
        sqlite3_busy_timeout(db, 5000);
        while (!stopping_) {
            if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
                for (auto held = 0ms; held < RECORD_DELAY && !stopping_; held += 50ms) std::this_thread::sleep_for(50ms);
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
            std::this_thread::sleep_for(50ms);
        }
        sqlite3_close(db);
    }

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct CaseFigures {
    int came = 0;
    int updated = 0;
    int written_twice = 0;
    int completed = 0;
    bool ended_by_itself = false;
    double seconds = 0;
};

CaseFigures run_case(const std::string& folder, const std::string& image_file, const std::vector<uint8_t>& image,
                     int boards, std::chrono::milliseconds swap, bool delayed) {
    const std::string records = folder + "/records-" + std::to_string(swap.count()) + (delayed ? "-late" : "") + ".db";
    std::vector<std::unique_ptr<sim::SimulatedDevice>> lines;
    ChildStart start;
    start.args = {DFUT_CLI_PROGRAM, "--station", "--boards", std::to_string(SLOTS * boards), "--json",
                  "--record",       records,     "-i",       image_file};
    for (int i = 0; i < SLOTS; ++i) {
        sim::DeviceOptions options;
        options.paced = true;
        options.line.boards = static_cast<uint32_t>(boards);
        options.line.swap_time = swap;
        lines.push_back(std::make_unique<sim::SimulatedDevice>(options));
        start.args.push_back(lines.back()->slave_path());
    }
    ChildProcess station(start);
    std::unique_ptr<RecordLocker> locker;
    if (delayed) {
        // Once the station has made the file.
        std::this_thread::sleep_for(1s);
        locker = std::make_unique<RecordLocker>(records);
    }
    // Generous: every board with its swap, the records' delay and a few seconds of its own.
    const auto limit = boards * (swap + RECORD_DELAY + 5s) + 30s;
    const ChildEnd end = station.finish(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    locker.reset();

    CaseFigures figures;
    figures.ended_by_itself = !end.killed && end.status == 0;
    figures.seconds = std::chrono::duration<double>(end.took).count();
    std::istringstream out(station.out());
    for (std::string line; std::getline(out, line);) {
        const nlohmann::json result = nlohmann::json::parse(line, nullptr, false);
        if (!result.is_discarded() && result.value("result", "") == "completed") ++figures.completed;
    }
    for (const std::unique_ptr<sim::SimulatedDevice>& line : lines) {
        line->stop();
        for (const sim::BoardRecord& board : line->boards()) {
            ++figures.came;
            figures.updated += board.written.size() >= image.size() &&
                               std::equal(image.begin(), image.end(), board.written.begin());
            figures.written_twice += board.stats.blocks > image.size() / 1024;
        }
    }
    std::remove(records.c_str());
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int boards = argc > 1 ? std::atoi(argv[1]) : 4;
    if (boards < 1) {
        std::fprintf(stderr, "usage: station_handover [BOARDS]\n");
        return 2;
    }
    std::vector<uint8_t> image(IMAGE_BYTES);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
    char folder[] = "/tmp/station_handover.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string image_file = std::string(folder) + "/image.bin";
    std::ofstream(image_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    std::vector<pid_t> busy;
    for (int i = 0; i < BUSY_LOOPS; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (volatile unsigned spin = 0;; spin = spin + 1) {
            }
        }
        busy.push_back(pid);
    }
    std::printf("  %d slots x %d boards, %d KiB image, %d busy loops beside\n", SLOTS, boards, IMAGE_BYTES / 1024,
                BUSY_LOOPS);
    std::printf("  %-6s %-14s %6s %8s %8s %12s %10s %s\n", "swap", "records", "came", "updated", "skipped",
                "written 2x", "completed", "station");
    bool every_board = true;
    for (const auto swap : {100ms, 300ms, 1000ms, 3000ms}) {
        for (const bool delayed : {false, true}) {
            const CaseFigures f = run_case(folder, image_file, image, boards, swap, delayed);
            every_board = every_board && f.updated == f.came && f.came == SLOTS * boards;
            std::printf("  %4.1f s %-14s %6d %8d %8d %12d %10d %s after %.1f s\n", swap.count() / 1000.0,
                        delayed ? "locked 2.5 s" : "at once", f.came, f.updated, f.came - f.updated, f.written_twice,
                        f.completed, f.ended_by_itself ? "ended" : "STOPPED at its limit", f.seconds);
            std::fflush(stdout);
        }
    }
    for (const pid_t pid : busy) kill(pid, SIGKILL);
    std::remove(image_file.c_str());
    std::remove(folder);
    return every_board ? 0 : 1;
}
