// Several paced updates at once, as a production line runs them: each dfut-cli
// in its own child process against its own simulated device on its own pty,
// each line paced at 115200 8E1 with 2 ms flash write per block. First one
// update alone, the yardstick, then N at once. Prints every run's wall time
// against the one alone, the tools' processor share, this process's (it hosts
// the devices) and the whole machine's. The target is printed, never enforced;
// a run that fails or leaves a flash unlike the image is an error.
//
//   parallel_updates [N]     (default 32)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/cli_run.h"
#include "sim/simulated_device.h"
#include "tests/support/carried_image.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr auto FLASH_WRITE_TIME = std::chrono::milliseconds(2);
constexpr int DEFAULT_RUNS = 32;
constexpr int TARGET_RUNS = 32;
constexpr double WITHIN_ALONE_TARGET = 0.02;

struct Update {
    bench::ChildRun run;
    sim::DeviceStats device;
    bool flash_ok = false;
};

// Processor time spent so far, by the whole machine (from /proc/stat) and by this process.
struct ProcessorTimes {
    unsigned long long machine_busy = 0;  // clock ticks, all cores
    unsigned long long machine_all = 0;
    Seconds own{};

    static ProcessorTimes now() {
        ProcessorTimes times;
        std::ifstream stat("/proc/stat");
        std::string cpu;
        unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
        if (stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal && cpu == "cpu") {
            times.machine_busy = user + nice + system + irq + softirq + steal;
            times.machine_all = times.machine_busy + idle + iowait;
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](const timeval& time) { return Seconds(time.tv_sec + time.tv_usec / 1e6); };
        times.own = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        return times;
    }
};

// `count` updates at once, each against a device of its own in this process.
std::vector<Update> run_updates(int count, const std::vector<uint8_t>& image) {
    sim::DeviceOptions options;
    options.paced = true;
    options.flash_write_time = FLASH_WRITE_TIME;
    std::vector<std::unique_ptr<sim::SimulatedDevice>> devices;
    for (int i = 0; i < count; ++i) devices.push_back(std::make_unique<sim::SimulatedDevice>(options));

    std::vector<Update> updates(static_cast<size_t>(count));
    std::vector<std::thread> runners;
    for (size_t i = 0; i < updates.size(); ++i) {
        runners.emplace_back([&, i] {
            // Their result lines would bury the report; they are shown when a run fails.
            updates[i].run =
                bench::run_cli(DFUT_CLI_PROGRAM, devices[i]->slave_path(), 0, bench::ErrorOutput::CAPTURED);
        });
    }
    for (std::thread& runner : runners) runner.join();
    for (size_t i = 0; i < updates.size(); ++i) {
        devices[i]->stop();
        updates[i].device = devices[i]->stats();
        updates[i].flash_ok = devices[i]->flash_matches(image);
    }
    return updates;
}

double seconds(Clock::duration duration) { return Seconds(duration).count(); }

std::string against(double wall, double alone) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f %%", 100 * (wall / alone - 1));
    return text;
}

// Each block the tool sent again after its reply time-out, told by the trace:
// where it was and how long the tool waited for a reply it never took.
void print_resends(const std::string& label, const bench::ChildRun& run) {
    const std::string& trace = run.output.text;
    const std::string block = "PROG ADDR ";
    for (size_t timeout = trace.find("TIMEOUT"); timeout != std::string::npos;
         timeout = trace.find("TIMEOUT", timeout + 1)) {
        const size_t sent = trace.rfind(block, timeout);
        if (sent == std::string::npos) continue;
        const size_t address = sent + block.size();
        std::printf("    %s: no reply taken to the block at %s, sent again after %.3f s\n", label.c_str(),
                    trace.substr(address, trace.find(',', address) - address).c_str(),
                    seconds(run.output.arrival(timeout) - run.output.arrival(sent)));
    }
}

// Prints what went wrong with the runs that failed; true when none did.
bool report_failures(const char* phase, const std::vector<Update>& updates) {
    bool all_ok = true;
    for (size_t i = 0; i < updates.size(); ++i) {
        const Update& update = updates[i];
        if (update.run.status == 0 && update.flash_ok) continue;
        all_ok = false;
        std::fprintf(stderr, "parallel_updates: %s, run %zu: dfut-cli ended with status %d, flash %s the image\n%s",
                     phase, i + 1, update.run.status, update.flash_ok ? "equal to" : "NOT equal to",
                     update.run.output.text.c_str());
    }
    return all_ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : DEFAULT_RUNS;
    if (argc > 2 || count < 1) {
        std::fprintf(stderr, "usage: parallel_updates [N]   (N updates at once, default %d)\n", DEFAULT_RUNS);
        return 2;
    }
    const std::vector<uint8_t> image = carried_image();

    const std::vector<Update> alone = run_updates(1, image);
    const ProcessorTimes before = ProcessorTimes::now();
    const Clock::time_point parallel_start = Clock::now();
    std::vector<Update> updates = run_updates(count, image);
    const double parallel_wall = seconds(Clock::now() - parallel_start);
    const ProcessorTimes after = ProcessorTimes::now();

    std::printf("%d paced updates at once, each dfut-cli against its own simulated device, paced at 115200 8E1,"
                " %lld ms flash write per block\n",
                count, static_cast<long long>(FLASH_WRITE_TIME.count()));
    std::printf("  target: %d at once within %.0f %% of one alone\n", TARGET_RUNS, 100 * WITHIN_ALONE_TARGET);

    const double alone_wall = seconds(alone[0].run.wall);
    std::printf("  one alone          %8.3f s   fork to exit\n", alone_wall);

    Clock::time_point first_start = updates[0].run.started;
    Clock::time_point last_start = first_start;
    uint64_t probes = 0;
    uint64_t resends = 0;
    double cpu = 0;
    double wall_sum = 0;
    double worst_cpu_share = 0;
    std::vector<double> walls;
    std::string statuses;
    for (const Update& update : updates) {
        first_start = std::min(first_start, update.run.started);
        last_start = std::max(last_start, update.run.started);
        const double wall = seconds(update.run.wall);
        walls.push_back(wall);
        wall_sum += wall;
        probes += update.device.probes;
        resends += update.device.resends;
        cpu += update.run.cpu.count();
        worst_cpu_share = std::max(worst_cpu_share, update.run.cpu.count() / wall);
        statuses += " " + std::to_string(update.run.status);
    }
    std::sort(walls.begin(), walls.end());
    // The lower middle for an even count: a run that was measured, not an average of two.
    const double median = walls[(walls.size() - 1) / 2];
    const double worst = walls.back();
    const unsigned long long machine_all = after.machine_all - before.machine_all;
    const double machine_share =
        machine_all ? static_cast<double>(after.machine_busy - before.machine_busy) / static_cast<double>(machine_all)
                    : 0;
    const double own_cpu = (after.own - before.own).count();

    std::printf("  %d at once, started within %.1f ms\n", count, 1e3 * seconds(last_start - first_start));
    std::printf("    median           %8.3f s   %s against one alone\n", median, against(median, alone_wall).c_str());
    std::printf("    worst            %8.3f s   %s against one alone\n", worst, against(worst, alone_wall).c_str());
    std::printf("  exit statuses     %s\n", statuses.c_str());
    const auto flash_ok = std::count_if(updates.begin(), updates.end(), [](const Update& u) { return u.flash_ok; });
    std::printf("  flash equal to the image on %ld of %d devices\n", static_cast<long>(flash_ok), count);
    std::printf("  link probes %llu, blocks resent %llu in all; alone %llu and %llu\n",
                static_cast<unsigned long long>(probes), static_cast<unsigned long long>(resends),
                static_cast<unsigned long long>(alone[0].device.probes),
                static_cast<unsigned long long>(alone[0].device.resends));
    print_resends("alone", alone[0].run);
    for (size_t i = 0; i < updates.size(); ++i) print_resends("run " + std::to_string(i + 1), updates[i].run);
    std::printf("  dfut-cli CPU       %8.3f s   %.2f %% of their wall time (worst run %.2f %%)\n", cpu,
                100 * cpu / wall_sum, 100 * worst_cpu_share);
    std::printf("  this process CPU   %8.3f s   %.2f %% of one core over the %.3f s at once (%d devices)\n", own_cpu,
                100 * own_cpu / parallel_wall, parallel_wall, count);
    std::printf("  machine CPU                   %.2f %% of all %u cores busy while the %d ran (/proc/stat)\n",
                100 * machine_share, std::thread::hardware_concurrency(), count);

    const bool alone_ok = report_failures("one alone", alone);
    const bool updates_ok = report_failures("at once", updates);
    return alone_ok && updates_ok ? 0 : 1;
}
