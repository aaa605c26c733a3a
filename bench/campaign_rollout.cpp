// A campaign's wall time against its boards': TARGETS simulated lines
// (paced at 115200 8E1, 2 ms a block's write) on WORKERS workers on this
// machine (dfut-cli --worker --as, each with its own port folder), one
// campaign over them in the waves 1,10%,100%, a PostgreSQL server of the
// bench's own. Prints one board's time on one line alone (dfut-cli -i),
// the campaign's wall time from its plan to its end against that time
// times the waves, and the time between each wave's last end and the next
// wave's first board.
//
//   campaign_rollout [TARGETS [WORKERS [BLOCKS]]]     (default 128 targets, 4 workers, 8 blocks)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/cli_run.h"
#include "campaigns/campaign_queue.h"
#include "sim/simulated_device.h"
#include "tests/records/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/port_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Handed to open_campaign_database as its callable; it answers false every time.
bool never() { return false; }

std::unique_ptr<sim::SimulatedDevice> paced_line() {
    sim::DeviceOptions options;
    options.paced = true;
    options.flash_write_time = 2ms;
    return std::make_unique<sim::SimulatedDevice>(options);
}

}  // namespace

int main(int argc, char** argv) {
    const int targets = argc > 1 ? std::atoi(argv[1]) : 128;
    const int workers = argc > 2 ? std::atoi(argv[2]) : 4;
    const int blocks = argc > 3 ? std::atoi(argv[3]) : 8;
    // Every worker gets the same share of lines, so TARGETS must divide evenly: 128 targets on 4
    // workers give 32 lines each, while 130 on 4 is refused.
    if (targets <= 0 || workers <= 0 || blocks <= 0 || targets % workers != 0) {
        std::fprintf(stderr, "usage: campaign_rollout [TARGETS [WORKERS [BLOCKS]]] (TARGETS a multiple of WORKERS)\n");
        return 2;
    }
    PortFolder alone;
    const std::string image_path = alone.path() + "/app.bin";
    {
        // The image is BLOCKS blocks of 1024 bytes each, so 8 blocks make 8192 bytes; each byte is
        // the low bits of i*13+1, so neighbouring bytes differ.
        std::vector<char> bytes(static_cast<size_t>(blocks) * 1024);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
        std::ofstream(image_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // One board alone: the yardstick.
    std::unique_ptr<sim::SimulatedDevice> single = paced_line();
    single->link_as_port(alone.path(), 1);
    // Set here, before the yardstick run, so that the port name com1 refers to the line linked as
    // number 1 in this folder.
    setenv("DFUT_COMPORTS", alone.path().c_str(), 1);
    const bench::ChildRun board = bench::run_cli(DFUT_CLI_PROGRAM, {"-q", "-i", image_path, "com1"},
                                                 bench::ErrorOutput::CAPTURED);
    const double board_seconds = std::chrono::duration<double>(board.wall).count();
    std::printf("one board alone: %.3f s (exit status %d)\n", board_seconds, board.status);

    PostgresServer server;
    std::printf("PostgreSQL server made and started in %.2f s\n", server.setup_seconds());
    const int lines_each = targets / workers;
    std::vector<std::unique_ptr<PortFolder>> folders;
    std::vector<std::unique_ptr<sim::SimulatedDevice>> lines;
    std::vector<std::unique_ptr<ChildProcess>> serving;
    std::vector<std::string> target_names;
    // Each worker has its own PortFolder, so its lines are com1 to comN there without clashing
    // with another worker's, and the campaign knows it by its host name bench-K.
    for (int worker = 0; worker < workers; ++worker) {
        folders.push_back(std::make_unique<PortFolder>());
        ChildStart start;
        const std::string host = "bench-" + std::to_string(worker + 1);
        start.args = {DFUT_CLI_PROGRAM, "--record", server.url(), "--worker", "--as", host};
        for (int number = 1; number <= lines_each; ++number) {
            lines.push_back(paced_line());
            lines.back()->link_as_port(folders.back()->path(), number);
            start.args.push_back("com" + std::to_string(number));
        }
        start.environment = {"DFUT_COMPORTS=" + folders.back()->path()};
        serving.push_back(std::make_unique<ChildProcess>(start));
    }
    // Targets taken line by line across the workers, so that every wave spans them.
    for (int number = 1; number <= lines_each; ++number) {
        for (int worker = 0; worker < workers; ++worker) {
            target_names.push_back("bench-" + std::to_string(worker + 1) + "/com" + std::to_string(number));
        }
    }
    std::this_thread::sleep_for(1s);  // the workers connected and listening
    std::vector<std::string> arguments = {"--record", server.url(), "-i", image_path, "--campaign", "rollout",
                                          "--waves", "1,10%,100%"};
    arguments.insert(arguments.end(), target_names.begin(), target_names.end());
    // Taken before the plan's child starts, so wall counts the planning run as well as every wave.
    const Clock::time_point planned = Clock::now();
    const bench::ChildRun plan = bench::run_cli(DFUT_CLI_PROGRAM, arguments, bench::ErrorOutput::CAPTURED);
    if (plan.status != 0) {
        std::fprintf(stderr, "campaign_rollout: the plan failed:\n%s", plan.output.text.c_str());
        return 1;
    }
    std::string error;
    PostgresConnection* watch = open_campaign_database(server.url(), never, error);
    long long done = 0;
    // Polls every 10 ms until the campaign's state is no longer running. It also stops when the
    // connection could not be opened, when a read fails, or after 600 s; wall is then the time to
    // that stop, not to the campaign's end.
    while (watch != nullptr && done == 0 && seconds_since(planned) < 600) {
        if (!read_number(*watch, "SELECT (state <> 'running')::int FROM campaigns WHERE name = 'rollout'", {}, done,
                         error)) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    const double wall = seconds_since(planned);
    close_postgres_connection(watch);
    // Every worker is signalled before any is waited for, so they wind down side by side and the
    // waits overlap.
    for (std::unique_ptr<ChildProcess>& worker : serving) worker->send_signal(SIGINT);
    for (std::unique_ptr<ChildProcess>& worker : serving) worker->finish(std::chrono::seconds(30));
    std::printf("campaign state: %s", server.query("SELECT state FROM campaigns").c_str());
    // Counts the jobs in each state and joins the counts on one line, separated by commas.
    std::printf("jobs: %s", server.query("SELECT string_agg(state || ' ' || n, ', ') FROM (SELECT state, COUNT(*) n "
                                         "FROM campaign_jobs GROUP BY state) s")
                                .c_str());
    // Three times the yardstick is what the waves would take if each lasted exactly one board's
    // time: a board of 2.000 s gives 6.000 s, and a wall of 6.600 s prints ratio 1.100.
    std::printf("%d targets on %d workers in 3 waves: %.3f s from the plan's start to the end, against 3 x %.3f = "
                "%.3f s (ratio %.3f)\n",
                targets, workers, wall, board_seconds, 3 * board_seconds, wall / (3 * board_seconds));
    // All times are seconds after zero, the earliest start of any board in the campaign. The join
    // keeps only jobs that have a board run, and it takes starts from board_runs and ends from
    // campaign_jobs.
    std::printf("each wave: its boards' first start, last start, last end, the slowest board (s from the first "
                "board):\n%s",
                server
                    .query("WITH w AS (SELECT j.wave, MIN(r.started_at) AS first, MAX(r.started_at) AS last_start, "
                           "MAX(j.finished_at) AS last, MAX(r.seconds) AS slowest FROM campaign_jobs j JOIN board_runs r ON r.id = j.board_run "
                           "GROUP BY j.wave), z AS (SELECT MIN(first) AS zero FROM w) SELECT w.wave, "
                           "round(extract(epoch FROM first - zero)::numeric, 3), round(extract(epoch FROM last_start - "
                           "zero)::numeric, 3), round(extract(epoch FROM last - "
                           "zero)::numeric, 3), round(slowest::numeric, 3) FROM w, z ORDER BY w.wave")
                    .c_str());
    // Joins each wave to the one numbered one higher: if wave 1's last end is at 2.100 s and wave
    // 2's first start is at 2.350 s, wave 2 prints 0.250. A negative value would mean the next
    // wave began before the one before it ended.
    std::printf("between waves (the next wave's first board after the last end of the one before, s):\n%s",
                server
                    .query("WITH w AS (SELECT j.wave, MIN(r.started_at) AS first, MAX(j.finished_at) AS last FROM "
                           "campaign_jobs j JOIN board_runs r ON r.id = j.board_run GROUP BY j.wave) SELECT b.wave, "
                           "round(extract(epoch FROM b.first - a.last)::numeric, 3) FROM w a JOIN w b ON b.wave = "
                           "a.wave + 1 ORDER BY b.wave")
                    .c_str());
    return 0;
}
