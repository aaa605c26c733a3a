// How each program copes with the time a device takes to answer a block: the
// simulated device, paced at 115200 8E1, starts each block's reply this long
// after the block's last byte, from 0 to 30 ms and from 105 to 125 ms. At each
// step, a few updates of an 8-block image with each program: dfut-cli in a
// child process (-i), and the window's waiting, the state machine with the
// run's default waiting ticked as the window's timer ticks it, in this process (the window itself carries a 102-block image, and at a step
// where its reads cut replies each block would cost 5 s). Both are timed from
// the port's opening to the run's end (dfut-cli's result line). Prints seconds,
// blocks sent again and the ratio to the line's floor (wire time plus the
// device's write time); never passes or fails on them.
//
//   reply_latency [RUNS [STEP_MS]]     (default 2 runs a step, 0.5 ms steps)

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/cli_run.h"
#include "bench/wire_time.h"
#include "common/trace.h"
#include "job/firmware_image.h"
#include "job/state_machine.h"
#include "job/update_run.h"
#include "sim/simulated_device.h"

namespace {

using bench::Clock;
using bench::Seconds;
using namespace std::chrono_literals;

constexpr int IMAGE_BYTES = 8 * 1024;
constexpr auto RUN_LIMIT = 120s;
const std::vector<std::pair<double, double>> RANGES_MS = {{0, 30}, {105, 125}};

struct Figures {
    double seconds = 0;
    uint64_t resent = 0;
    double floor = 0;
    bool completed = false;
};

std::vector<uint8_t> image() {
    std::vector<uint8_t> bytes(IMAGE_BYTES);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 29 + 7);
    return bytes;
}

sim::DeviceOptions device_answering_after(double reply_ms) {
    sim::DeviceOptions options;
    options.paced = true;
    options.flash_write_time = std::chrono::microseconds(static_cast<long>(reply_ms * 1000 + 0.5));
    return options;
}

Figures with_figures(const sim::SimulatedDevice& device, double seconds, bool completed) {
    const sim::DeviceStats stats = device.stats();
    return Figures{seconds, stats.resends, bench::floor_seconds(stats), completed};
}

Figures run_cli(double reply_ms, const std::string& image_file) {
    sim::SimulatedDevice device(device_answering_after(reply_ms));
    const bench::ChildRun child =
        bench::run_cli(DFUT_CLI_PROGRAM, {"-q", "-i", image_file, device.slave_path()}, bench::ErrorOutput::CAPTURED);
    device.stop();
    // Timed from its port being open to its result line, as the window's run
    // is: the process's start and the reaping of its exit would weigh on so
    // short a run.
    const std::string& said = child.output.text;
    const size_t port_open = said.find("dfut-cli: sending");
    if (port_open == std::string::npos) return Figures{};
    const double seconds = Seconds(child.output.arrival(said.size() - 1) - child.output.arrival(port_open)).count();
    return with_figures(device, seconds, child.status == 0);
}

// As the window's timer ticks the job: the window sets its timer again after
// each tick, so the next tick falls due 10 ms after this one ended.
Figures run_window_waiting(double reply_ms, const std::vector<uint8_t>& bytes) {
    sim::SimulatedDevice device(device_answering_after(reply_ms));
    static UpdateJob job;
    if (job.frame == nullptr) {
        init_update_job(job);
        load_image_bytes(job, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    const Clock::time_point started = Clock::now();
    if (start_update_run(job, device.slave_path().c_str()) != RunStart::STARTED) {
        close_run_port(job);
        return Figures{};
    }
    while (job.state != Completed && job.state != Failed && Clock::now() - started < RUN_LIMIT) {
        job_tick(job);
        std::this_thread::sleep_for(std::chrono::milliseconds(TICK_INTERVAL_MS));
    }
    const double seconds = Seconds(Clock::now() - started).count();
    close_run_port(job);
    device.stop();
    return with_figures(device, seconds, job.state == Completed);
}

struct Summary {
    double median_seconds;
    uint64_t resent;
    double worst_ratio;
    bool all_completed;
};

Summary summary(const std::vector<Figures>& runs) {
    std::vector<double> seconds;
    Summary result{0, 0, 0, true};
    for (const Figures& run : runs) {
        seconds.push_back(run.seconds);
        result.resent += run.resent;
        result.worst_ratio = std::max(result.worst_ratio, run.seconds / run.floor);
        result.all_completed = result.all_completed && run.completed;
    }
    std::sort(seconds.begin(), seconds.end());
    result.median_seconds = seconds[(seconds.size() - 1) / 2];
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    const double step_ms = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 0.5;
    set_trace_enabled(false);
    const std::vector<uint8_t> bytes = image();
    char folder[] = "/tmp/dfut-reply-latency-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string image_file = std::string(folder) + "/image.bin";
    std::ofstream(image_file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), IMAGE_BYTES);

    std::printf("reply time after each block against each program: %d blocks paced at 115200 8E1, %d run%s a step\n",
                IMAGE_BYTES / 1024, runs, runs == 1 ? "" : "s");
    std::printf("  reply    dfut-cli: median s  resent  worst/floor    window waiting: median s  resent  worst/floor\n");
    int status = 0;
    uint64_t cli_resent = 0, window_resent = 0;
    double cli_worst = 0, window_worst = 0;
    for (const auto& [from, to] : RANGES_MS) {
        for (double reply_ms = from; reply_ms <= to + 1e-9; reply_ms += step_ms) {
            std::vector<Figures> cli, window;
            for (int run = 0; run < runs; ++run) {
                cli.push_back(run_cli(reply_ms, image_file));
                window.push_back(run_window_waiting(reply_ms, bytes));
            }
            const Summary c = summary(cli), w = summary(window);
            std::printf("  %5.1f ms      %8.3f  %6llu  %11.3f                  %8.3f  %6llu  %11.3f%s\n", reply_ms,
                        c.median_seconds, static_cast<unsigned long long>(c.resent), c.worst_ratio, w.median_seconds,
                        static_cast<unsigned long long>(w.resent), w.worst_ratio,
                        c.all_completed && w.all_completed ? "" : "   (a run did not complete)");
            std::fflush(stdout);
            if (!c.all_completed || !w.all_completed) status = 1;
            cli_resent += c.resent;
            window_resent += w.resent;
            cli_worst = std::max(cli_worst, c.worst_ratio);
            window_worst = std::max(window_worst, w.worst_ratio);
        }
    }
    std::printf("  all steps: dfut-cli %llu resent, worst ratio to floor %.3f (target: no resend, within 1.02); "
                "window waiting %llu resent, worst ratio %.3f\n",
                static_cast<unsigned long long>(cli_resent), cli_worst, static_cast<unsigned long long>(window_resent),
                window_worst);
    std::remove(image_file.c_str());
    rmdir(folder);
    return status;
}
