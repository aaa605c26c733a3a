// A full update of the carried image over the network: dfut-cli through a
// real ser2net on this host (rfc2217:// and tcp://), beside the same update on
// the local pty, then through a delaying relay of the bench's own that adds a
// round trip of 5, 20 and 40 ms between dfut-cli and ser2net. The device is
// paced at 115200 8E1 and takes 2 ms to write a block. Each run is printed
// against the line's floor and against "floor + one added round trip a
// request": every request waits for its answer, so each pays the round trip
// once. Targets are printed, never enforced.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/cli_run.h"
#include "bench/delaying_relay.h"
#include "bench/wire_time.h"
#include "sim/simulated_device.h"
#include "tests/network/ser2net_server.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr auto FLASH_WRITE_TIME = std::chrono::milliseconds(2);
constexpr double LOCAL_HOST_TARGET = 1.02;

struct Measured {
    bool ok = false;
    double seconds = 0;
    double floor = 0;
    unsigned long long requests = 0;
};

// One update of the carried image on `port` (a pty or a URL), the device fresh.
Measured update(sim::SimulatedDevice& device, const std::string& port) {
    const bench::ChildRun run = bench::run_cli(DFUT_CLI_PROGRAM, {"-q", port}, bench::ErrorOutput::CAPTURED);
    Measured measured;
    const sim::DeviceStats stats = device.stats();
    measured.ok = run.status == 0;
    measured.seconds = Seconds(run.wall).count();
    measured.floor = bench::floor_seconds(stats);
    measured.requests = stats.frames;
    if (!measured.ok) {
        std::fprintf(stderr, "network_update: dfut-cli on %s ended with status %d\n%s", port.c_str(), run.status,
                     run.output.text.c_str());
    }
    return measured;
}

sim::DeviceOptions paced_device() {
    sim::DeviceOptions options;
    options.paced = true;
    options.flash_write_time = FLASH_WRITE_TIME;
    return options;
}

void print_row(const char* line, double added_ms, const Measured& run) {
    const double expected = run.floor + run.requests * added_ms / 1000;
    std::printf("  %-34s %6.0f %9.3f %9.3f %10llu %8.3f %12.3f\n", line, added_ms, run.seconds, run.floor,
                run.requests, run.seconds / run.floor, run.seconds / expected);
}

}  // namespace

int main() {
    const std::string folder = std::filesystem::temp_directory_path() / ("network_update." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    int status = 0;
    std::printf("full update with dfut-cli, device paced at 115200 8E1, %lld ms flash write per block\n",
                static_cast<long long>(FLASH_WRITE_TIME.count()));
    std::printf("  %-34s %6s %9s %9s %10s %8s %12s\n", "line", "rtt+ms", "seconds", "floor s", "requests",
                "/floor", "/(floor+rtt)");
    {
        sim::SimulatedDevice device(paced_device());
        const Measured run = update(device, device.slave_path());
        status |= run.ok ? 0 : 1;
        print_row("local pty", 0, run);
    }
    for (const bool chardelay : {true, false}) {
        for (const bool telnet : {true, false}) {
            sim::SimulatedDevice device(paced_device());
            Ser2net server(folder, {{telnet ? "telnet(rfc2217)" : "tcp", device.slave_path(), 0, chardelay}});
            const Measured run = update(device, server.url(0));
            status |= run.ok ? 0 : 1;
            const std::string line = std::string("ser2net ") + (telnet ? "rfc2217://" : "tcp://") +
                                     (chardelay ? "" : " no chardelay");
            print_row(line.c_str(), 0, run);
        }
    }
    for (const int added_ms : {0, 5, 20, 40}) {
        sim::SimulatedDevice device(paced_device());
        Ser2net server(folder, {{"telnet(rfc2217)", device.slave_path()}});
        DelayingRelay relay(DelayingRelay::to_tcp_port(server.port(0)), std::chrono::milliseconds(added_ms));
        const Measured run = update(device, "rfc2217://127.0.0.1:" + std::to_string(relay.port()));
        status |= run.ok ? 0 : 1;
        print_row("relay + ser2net rfc2217://", added_ms, run);
    }
    std::printf("  target on this host: ser2net within %.0f %% of the floor\n", 100 * (LOCAL_HOST_TARGET - 1));
    std::filesystem::remove_all(folder);
    return status;
}
