// Several paced updates at once, as a production line runs them: each dfut-cli
// in its own child process against its own simulated device on its own pty,
// each line paced at 115200 8E1 with 2 ms flash write per block. First one
// update alone, the yardstick, then N at once, then the same N from one
// dfut-cli given every port. Prints every run's wall time against the one
// alone, the tools' processor share, this process's (it hosts the devices)
// and the whole machine's. The targets are printed, never enforced; a run
// that fails or leaves a flash unlike the image is an error.
//
//   parallel_updates [N]     (default 32)

#include <sys/resource.h>

#include <algorithm>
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
    unsigned long long stolen = 0;  // by the hypervisor, when this is a virtual machine: part of busy
    Seconds own{};

    static ProcessorTimes now() {
        ProcessorTimes times;
        std::ifstream stat("/proc/stat");
        std::string cpu;
        unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
        if (stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal && cpu == "cpu") {
            times.machine_busy = user + nice + system + irq + softirq + steal;
            times.machine_all = times.machine_busy + idle + iowait;
            times.stolen = steal;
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

// All `count` from one dfut-cli given every port, each port's result as JSON.
struct OneCommand {
    bench::ChildRun run;
    std::vector<double> port_seconds;  // as each port's JSON result says, from its opening to its end
    int completed = 0;
    int flash_ok = 0;
    uint64_t resends = 0;
};

OneCommand run_one_command(int count, const std::vector<uint8_t>& image) {
    sim::DeviceOptions options;
    options.paced = true;
    options.flash_write_time = FLASH_WRITE_TIME;
    std::vector<std::unique_ptr<sim::SimulatedDevice>> devices;
    std::vector<std::string> arguments = {"--json"};
    for (int i = 0; i < count; ++i) {
        devices.push_back(std::make_unique<sim::SimulatedDevice>(options));
        arguments.push_back(devices.back()->slave_path());
    }
    OneCommand one;
    // Standard error (a line per port and the summary) stays apart from the JSON.
    one.run = bench::run_cli(DFUT_CLI_PROGRAM, arguments, bench::ErrorOutput::SHOWN);
    std::istringstream lines(one.run.output.text);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json result = nlohmann::json::parse(line, nullptr, false);
        if (result.is_discarded()) continue;
        one.port_seconds.push_back(result.value("seconds", 0.0));
        one.completed += result.value("result", "") == "completed";
    }
    for (const auto& device : devices) {
        device->stop();
        one.flash_ok += device->flash_matches(image);
        one.resends += device->stats().resends;
    }
    return one;
}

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

// What the runs at once came to.
struct Figures {
    double median_wall = 0;  // the lower middle for an even count: a run that was measured, not an average of two
    double worst_wall = 0;
    double start_spread = 0;  // first fork to last
    double cpu = 0;           // all dfut-cli together
    double cpu_share = 0;     // of their wall times together
    double worst_cpu_share = 0;
    uint64_t probes = 0;
    uint64_t resends = 0;
    std::string statuses;
    long flash_ok = 0;
};

Figures figures_of(const std::vector<Update>& updates) {
    Figures figures;
    Clock::time_point first_start = updates[0].run.started;
    Clock::time_point last_start = first_start;
    double wall_sum = 0;
    std::vector<double> walls;
    for (const Update& update : updates) {
        first_start = std::min(first_start, update.run.started);
        last_start = std::max(last_start, update.run.started);
        const double wall = seconds(update.run.wall);
        walls.push_back(wall);
        wall_sum += wall;
        figures.cpu += update.run.cpu.count();
        figures.worst_cpu_share = std::max(figures.worst_cpu_share, update.run.cpu.count() / wall);
        figures.probes += update.device.probes;
        figures.resends += update.device.resends;
        figures.statuses += " " + std::to_string(update.run.status);
        if (update.flash_ok) ++figures.flash_ok;
    }
    std::sort(walls.begin(), walls.end());
    figures.median_wall = walls[(walls.size() - 1) / 2];
    figures.worst_wall = walls.back();
    figures.start_spread = seconds(last_start - first_start);
    figures.cpu_share = figures.cpu / wall_sum;
    return figures;
}

// N as given: a whole number from 1 to 1000, or 0 when it is not one.
int parse_count(const char* text) {
    char* end = nullptr;
    const long count = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && count >= 1 && count <= 1000 ? static_cast<int>(count) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc == 2 ? parse_count(argv[1]) : argc == 1 ? DEFAULT_RUNS : 0;
    if (count == 0) {
        std::fprintf(stderr, "usage: parallel_updates [N]   (N updates at once, 1 to 1000, default %d)\n",
                     DEFAULT_RUNS);
        return 2;
    }
    const std::vector<uint8_t> image = carried_image();

    const std::vector<Update> alone = run_updates(1, image);
    const ProcessorTimes before = ProcessorTimes::now();
    const Clock::time_point parallel_start = Clock::now();
    const std::vector<Update> updates = run_updates(count, image);
    const double parallel_wall = seconds(Clock::now() - parallel_start);
    const ProcessorTimes after = ProcessorTimes::now();

    const OneCommand one = run_one_command(count, image);

    const Figures figures = figures_of(updates);
    const double alone_wall = seconds(alone[0].run.wall);
    const double own_cpu = (after.own - before.own).count();
    const unsigned cores = std::thread::hardware_concurrency();
    const double machine_ticks = static_cast<double>(after.machine_all - before.machine_all);
    auto share_of_machine = [&](unsigned long long ticks) {
        return machine_ticks > 0 ? static_cast<double>(ticks) / machine_ticks : 0;
    };

    std::printf("%d paced updates at once, each dfut-cli against its own simulated device, paced at 115200 8E1,"
                " %lld ms flash write per block\n",
                count, static_cast<long long>(FLASH_WRITE_TIME.count()));
    std::printf("  target: %d at once within %.0f %% of one alone\n", TARGET_RUNS, 100 * WITHIN_ALONE_TARGET);
    std::printf("  one alone          %8.3f s   fork to exit\n", alone_wall);
    std::printf("  %d at once, started within %.1f ms\n", count, 1e3 * figures.start_spread);
    std::printf("    median           %8.3f s   %s against one alone\n", figures.median_wall,
                against(figures.median_wall, alone_wall).c_str());
    std::printf("    worst            %8.3f s   %s against one alone\n", figures.worst_wall,
                against(figures.worst_wall, alone_wall).c_str());
    std::printf("  exit statuses     %s\n", figures.statuses.c_str());
    std::printf("  flash equal to the image on %ld of %d devices\n", figures.flash_ok, count);
    std::printf("  link probes %llu, blocks resent %llu in all; alone %llu and %llu\n",
                static_cast<unsigned long long>(figures.probes), static_cast<unsigned long long>(figures.resends),
                static_cast<unsigned long long>(alone[0].device.probes),
                static_cast<unsigned long long>(alone[0].device.resends));
    print_resends("alone", alone[0].run);
    for (size_t i = 0; i < updates.size(); ++i) print_resends("run " + std::to_string(i + 1), updates[i].run);
    std::printf("  dfut-cli CPU       %8.3f s   %.2f %% of their wall time (worst run %.2f %%)\n", figures.cpu,
                100 * figures.cpu_share, 100 * figures.worst_cpu_share);
    std::printf("  this process CPU   %8.3f s   %.2f %% of one core over the %.3f s at once (%d devices)\n", own_cpu,
                100 * own_cpu / parallel_wall, parallel_wall, count);
    // Ours beside the machine's tells whether something else ran meanwhile.
    std::printf("  machine CPU                   %.2f %% of all %u cores busy while the %d ran (/proc/stat);"
                " this process and the dfut-cli %.2f %%, stolen by the host %.2f %%\n",
                100 * share_of_machine(after.machine_busy - before.machine_busy), cores, count,
                100 * (own_cpu + figures.cpu) / (parallel_wall * cores),
                100 * share_of_machine(after.stolen - before.stolen));

    std::vector<double> port_seconds = one.port_seconds;
    std::sort(port_seconds.begin(), port_seconds.end());
    const double one_wall = seconds(one.run.wall);
    std::printf("  %d from one dfut-cli (target: within %.0f %% of one alone)\n", count, 100 * WITHIN_ALONE_TARGET);
    std::printf("    the command      %8.3f s   %s against one alone, exit status %d\n", one_wall,
                against(one_wall, alone_wall).c_str(), one.run.status);
    if (!port_seconds.empty()) {
        // A port's own time runs from its opening; the yardstick from the fork.
        std::printf("    ports' own time  median %.3f s, worst %.3f s\n", port_seconds[(port_seconds.size() - 1) / 2],
                    port_seconds.back());
    }
    std::printf("    completed %d of %d, flash equal to the image on %d, blocks resent %llu\n", one.completed, count,
                one.flash_ok, static_cast<unsigned long long>(one.resends));
    std::printf("    dfut-cli CPU     %8.3f s   %.2f %% of one core over its wall time\n", one.run.cpu.count(),
                100 * one.run.cpu.count() / one_wall);

    const bool alone_ok = report_failures("one alone", alone);
    const bool updates_ok = report_failures("at once", updates);
    const bool one_ok = one.run.status == 0 && one.completed == count && one.flash_ok == count;
    if (!one_ok) {
        std::fprintf(stderr, "parallel_updates: one command: status %d, %d of %d completed, %d flashes equal\n%s",
                     one.run.status, one.completed, count, one.flash_ok, one.run.output.text.c_str());
    }
    return alone_ok && updates_ok && one_ok ? 0 : 1;
}
