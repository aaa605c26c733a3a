// A production station: one dfut-cli --station with SLOTS slots, each a
// simulated line of BOARDS boards (paced at 115200 8E1, 2 ms flash write per
// block) on which a new board answers SWAP after the last one left. First one
// update alone, the floor of a board; then the station until every board has
// gone through. Prints each board's seconds against the floor, the time from
// a board's leaving to the next board's first block beyond the line's own
// swap time (watched on the devices every 5 ms, so within about 5 ms), the yield per
// slot, dfut-cli's processor share and its memory early in the shift and at
// its end. The targets are printed, never enforced; a board whose flash is
// not the image is an error.
//
//   station_line [SLOTS [BOARDS [IMAGE_KIB]]]   (default 32 slots, 4 boards, the carried image)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/simulated_device.h"
#include "tests/support/carried_image.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto FLASH_WRITE_TIME = 2ms;
constexpr auto SWAP_TIME = 1000ms;
constexpr auto WATCH_PERIOD = 5ms;
constexpr double WITHIN_FLOOR_TARGET = 0.02;
// The device counts a block once it has come whole and been written: a full
// block's frame on the wire (11 bits a character) and the flash write, taken
// off the watched time so that it ends where the first block began.
constexpr double FIRST_BLOCK_S = (1024 + 11) * 11 / 115200.0 + 0.002;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

sim::DeviceOptions line_options(uint32_t boards) {
    sim::DeviceOptions options;
    options.paced = true;
    options.flash_write_time = FLASH_WRITE_TIME;
    options.line.boards = boards;
    options.line.swap_time = SWAP_TIME;
    return options;
}

// The JSON results on standard output, one a board.
std::vector<nlohmann::json> results_of(const std::string& out) {
    std::vector<nlohmann::json> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json result = nlohmann::json::parse(line, nullptr, false);
        if (!result.is_discarded()) results.push_back(result);
    }
    return results;
}

// The resident set of a running process, in KiB; 0 once it is gone.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Processor time of this process (it hosts every line) so far, in seconds.
double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// One board alone through a plain dfut-cli: the floor, as its JSON says.
double lone_board_seconds(const std::string& image_file) {
    sim::SimulatedDevice device(line_options(1));
    ChildStart start;
    start.args = {DFUT_CLI_PROGRAM, "--json", "-i", image_file, device.slave_path()};
    ChildProcess child(start);
    child.finish(10min);
    const std::vector<nlohmann::json> results = results_of(child.out());
    return results.empty() ? 0 : results.front().value("seconds", 0.0);
}

// What the watch sees of one line: when its board left, and each wait from
// then to the next board's first block, less the swap time.
struct LineWatch {
    bool left = false;
    Clock::time_point left_at{};
    std::vector<double> gaps;
};

void watch_line(const sim::SimulatedDevice& device, LineWatch& watch, Clock::time_point now) {
    const sim::DeviceStats stats = device.stats();
    if (!watch.left && stats.resets > 0) {
        watch.left = true;
        watch.left_at = now;
    } else if (watch.left && stats.resets == 0 && stats.blocks > 0) {
        watch.left = false;
        watch.gaps.push_back(seconds(now - watch.left_at) - seconds(SWAP_TIME) - FIRST_BLOCK_S);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int slots = argc > 1 ? std::atoi(argv[1]) : 32;
    const int boards = argc > 2 ? std::atoi(argv[2]) : 4;
    const int image_kib = argc > 3 ? std::atoi(argv[3]) : 0;
    if (slots < 1 || boards < 1 || image_kib < 0) {
        std::fprintf(stderr, "usage: station_line [SLOTS [BOARDS [IMAGE_KIB]]]\n");
        return 2;
    }
    std::vector<uint8_t> image = carried_image();
    if (image_kib > 0) {
        image.resize(static_cast<size_t>(image_kib) * 1024);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    char folder[] = "/tmp/station_line.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string image_file = std::string(folder) + "/image.bin";
    std::ofstream(image_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    const double floor_s = lone_board_seconds(image_file);
    std::printf("  one board alone      %.3f s   (%zu bytes)\n", floor_s, image.size());

    std::vector<std::unique_ptr<sim::SimulatedDevice>> lines;
    ChildStart start;
    start.args = {DFUT_CLI_PROGRAM, "--station", "--boards", std::to_string(slots * boards), "--json", "-i",
                  image_file};
    for (int i = 0; i < slots; ++i) {
        lines.push_back(std::make_unique<sim::SimulatedDevice>(line_options(static_cast<uint32_t>(boards))));
        start.args.push_back(lines.back()->slave_path());
    }
    const double own_before = own_cpu_seconds();
    ChildProcess station(start);
    std::vector<LineWatch> watches(lines.size());
    long early_kib = 0;
    long late_kib = 0;
    while (station.running()) {
        const Clock::time_point now = Clock::now();
        int ended = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            watch_line(*lines[i], watches[i], now);
            ended += static_cast<int>(watches[i].gaps.size()) + (watches[i].left ? 1 : 0);
        }
        const long kib = resident_kib(station.pid());
        if (kib > 0) {
            // Once a quarter of the boards are through, then to the end.
            if (ended * 4 <= slots * boards) early_kib = kib;
            late_kib = kib;
        }
        station.collect_for(WATCH_PERIOD);
    }
    const ChildEnd end = station.finish(10min);
    const double own_cpu = own_cpu_seconds() - own_before;

    std::vector<double> board_seconds;
    std::map<std::string, std::pair<int, int>> by_slot;  // completed, boards
    for (const nlohmann::json& result : results_of(station.out())) {
        board_seconds.push_back(result.value("seconds", 0.0));
        auto& counts = by_slot[result.value("port", "")];
        counts.first += result.value("result", "") == "completed";
        ++counts.second;
    }
    int flash_ok = 0;
    int gone = 0;
    std::vector<double> gaps;
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i]->wait_for_boards_gone(static_cast<size_t>(boards), 5s);
        lines[i]->stop();
        for (const sim::BoardRecord& board : lines[i]->boards()) {
            ++gone;
            flash_ok += board.written.size() >= image.size() &&
                        std::equal(image.begin(), image.end(), board.written.begin());
        }
        gaps.insert(gaps.end(), watches[i].gaps.begin(), watches[i].gaps.end());
    }
    double worst_yield = 1;
    for (const auto& [port, counts] : by_slot) {
        worst_yield = std::min(worst_yield, static_cast<double>(counts.first) / counts.second);
    }
    const double wall = seconds(end.took);
    const auto over = [&](double value) { return floor_s > 0 ? 100 * (value / floor_s - 1) : 0; };
    std::printf("  station              %d slots x %d boards, exit status %d, %.1f s\n", slots, boards, end.status,
                wall);
    std::printf("  a board              median %.3f s (%+.2f %%), worst %.3f s (%+.2f %%), target within %.0f %%\n",
                median(board_seconds), over(median(board_seconds)), worst(board_seconds),
                over(worst(board_seconds)), 100 * WITHIN_FLOOR_TARGET);
    std::printf("  board to next board  beyond the %.1f s swap: median %.3f s, worst %.3f s (%zu swaps)\n",
                seconds(SWAP_TIME), median(gaps), worst(gaps), gaps.size());
    std::printf("  yield                %zu results, worst slot %.0f %%; %d of %d boards hold the image\n",
                board_seconds.size(), 100 * worst_yield, flash_ok, gone);
    std::printf("  dfut-cli CPU         %.2f %% of one core over %.1f s\n", wall > 0 ? 100 * end.cpu_seconds / wall : 0,
                wall);
    std::printf("  the lines (bench)    %.2f %% of one core\n", wall > 0 ? 100 * own_cpu / wall : 0);
    // The peak counts the pages of this process that the child held between fork and exec.
    std::printf("  dfut-cli memory      resident %ld KiB a quarter in, %ld KiB at the end\n", early_kib, late_kib);
    std::remove(image_file.c_str());
    std::remove(folder);
    return flash_ok == slots * boards && end.status == 0 ? 0 : 1;
}
