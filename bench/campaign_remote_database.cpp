// A campaign's worker whose database is far away: a relay of the bench's own
// in front of PostgreSQL (a server of its own, reached through its Unix
// socket) adds ROUND_TRIP ms to every round trip between the worker and the
// database. LINES simulated lines, paced at 115200 8E1 with 2 ms a block's
// write, take the carried image (102 blocks) in one wave. Prints one board
// alone on a line of its own (dfut-cli) against the line's floor, each
// campaign board's own seconds (its row's) against that board, and the
// campaign's wall time from its plan to its end.
//
//   campaign_remote_database [ROUND_TRIP_MS [LINES]]     (default 40 ms, 4 lines)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/cli_run.h"
#include "bench/delaying_relay.h"
#include "bench/wire_time.h"
#include "campaigns/campaign_queue.h"
#include "sim/simulated_device.h"
#include "tests/records/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/port_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool never() { return false; }

sim::DeviceOptions paced() {
    sim::DeviceOptions options;
    options.paced = true;
    options.flash_write_time = 2ms;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const int round_trip_ms = argc > 1 ? std::atoi(argv[1]) : 40;
    const int count = argc > 2 ? std::atoi(argv[2]) : 4;
    if (round_trip_ms < 0 || count <= 0) {
        std::fprintf(stderr, "usage: campaign_remote_database [ROUND_TRIP_MS [LINES]]\n");
        return 2;
    }
    PortFolder alone;
    double board_seconds = 0;
    double floor = 0;
    {
        sim::SimulatedDevice line(paced());
        line.link_as_port(alone.path(), 1);
        setenv("DFUT_COMPORTS", alone.path().c_str(), 1);
        const bench::ChildRun board = bench::run_cli(DFUT_CLI_PROGRAM, {"-q", "com1"}, bench::ErrorOutput::CAPTURED);
        board_seconds = std::chrono::duration<double>(board.wall).count();
        floor = bench::floor_seconds(line.stats());
        std::printf("one board alone: %.3f s against the line's floor of %.3f s (ratio %.4f; exit status %d)\n",
                    board_seconds, floor, board_seconds / floor, board.status);
    }

    PostgresServer server;
    const std::string folder = server.url().substr(server.url().find("host=") + 5);
    DelayingRelay relay(DelayingRelay::to_unix_socket(folder + "/.s.PGSQL.5432"),
                        std::chrono::milliseconds(round_trip_ms));
    const std::string far = "postgresql://postgres@127.0.0.1:" + std::to_string(relay.port()) + "/postgres";
    std::printf("the worker's database: %d ms a round trip away, through %s\n", round_trip_ms, far.c_str());

    PortFolder ports;
    std::vector<std::unique_ptr<sim::SimulatedDevice>> lines;
    ChildStart start;
    start.args = {DFUT_CLI_PROGRAM, "--record", far, "--worker", "--as", "far"};
    std::vector<std::string> plan = {"--record", server.url(), "--campaign", "far", "-q"};
    for (int number = 1; number <= count; ++number) {
        lines.push_back(std::make_unique<sim::SimulatedDevice>(paced()));
        lines.back()->link_as_port(ports.path(), number);
        start.args.push_back("com" + std::to_string(number));
        plan.push_back("far/com" + std::to_string(number));
    }
    start.environment = {"DFUT_COMPORTS=" + ports.path()};
    ChildProcess worker(start);
    std::this_thread::sleep_for(2s);  // connected and listening, across the relay
    const Clock::time_point planned = Clock::now();
    const bench::ChildRun planning = bench::run_cli(DFUT_CLI_PROGRAM, plan, bench::ErrorOutput::CAPTURED);
    if (planning.status != 0) {
        std::fprintf(stderr, "campaign_remote_database: the plan failed:\n%s", planning.output.text.c_str());
        return 1;
    }
    std::string error;
    PostgresConnection* watch = open_campaign_database(server.url(), never, error);
    long long done = 0;
    while (watch != nullptr && done == 0 && seconds_since(planned) < 600) {
        if (!read_number(*watch, "SELECT (state <> 'running')::int FROM campaigns WHERE name = 'far'", {}, done,
                         error)) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    const double wall = seconds_since(planned);
    close_postgres_connection(watch);
    worker.send_signal(SIGINT);
    worker.finish(std::chrono::seconds(60));
    std::printf("campaign: %s", server.query("SELECT state FROM campaigns").c_str());
    std::printf("each board's own seconds (its row) against the board alone, %.3f s:\n", board_seconds);
    std::printf("%s", server.query("SELECT slot || ' ' || result || ' ' || seconds FROM board_runs ORDER BY slot").c_str());
    const double worst = std::atof(server.query("SELECT MAX(seconds) FROM board_runs").c_str());
    std::printf("slowest board %.3f s: ratio %.4f to the board alone, %.4f to the line's floor\n", worst,
                worst / board_seconds, worst / floor);
    std::printf("the campaign from its plan's start to its end: %.3f s (the board alone plus %.3f s)\n", wall,
                wall - board_seconds);
    return 0;
}
