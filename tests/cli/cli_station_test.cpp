// --station and --retries: the real dfut-cli against simulated lines of
// boards (sim/board_line.h), each slot's boards coming one after another.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"
#include "tests/support/free_tcp_port.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr int IMAGE_BYTES = 3 * 1024;

class Station : public CliTest {
protected:
    void SetUp() override {
        for (int i = 0; i < IMAGE_BYTES; ++i) image.push_back(static_cast<uint8_t>(i * 7 + 3));
        std::ofstream(image_path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), IMAGE_BYTES);
    }

    // A line of `boards` boards on comN, at the line's own pace: a new board
    // answers `swap` after the last one left.
    sim::SimulatedDevice& add_line(int number, uint32_t boards, std::chrono::milliseconds swap,
                                   const sim::BoardLine& faults = {}, const sim::FaultOptions& replies = {}) {
        sim::DeviceOptions options;
        options.paced = true;
        options.faults = replies;
        options.line = faults;
        options.line.boards = boards;
        options.line.swap_time = swap;
        lines.push_back(std::make_unique<sim::SimulatedDevice>(options));
        lines.back()->link_as_port(port_folder, number);
        return *lines.back();
    }

    // The board's flash from the flash base, as long as the image.
    bool holds_image(const sim::BoardRecord& board) const {
        return board.written.size() >= image.size() &&
               std::equal(image.begin(), image.end(), board.written.begin());
    }

    sim::Bytes image;
    const std::string image_path = port_folder + "/app.bin";
    std::vector<std::unique_ptr<sim::SimulatedDevice>> lines;
};

std::vector<Json> json_lines(const std::string& out) {
    std::vector<Json> results;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) results.push_back(Json::parse(line));
    return results;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(Station, TwoSlotsTakeBoardAfterBoardUntilTheCountIsReached) {
    sim::SimulatedDevice& busy = add_line(1, 3, 800ms);
    sim::SimulatedDevice& quiet = add_line(2, 1, 0ms);
    const CliResult run = run_cli({"--station", "--boards=4", "--json", "-i", image_path, "com1", "com2"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Json> results = json_lines(run.out);
    ASSERT_EQ(results.size(), 4u) << run.out;
    int on_com1 = 0;
    for (const Json& result : results) {
        EXPECT_EQ(result["result"], "completed") << result;
        EXPECT_EQ(result["tries"], 1) << result;
        on_com1 += result["port"] == "com1";
    }
    EXPECT_EQ(on_com1, 3);
    ASSERT_TRUE(busy.wait_for_boards_gone(3, 5s));
    for (const sim::BoardRecord& board : busy.boards()) {
        EXPECT_TRUE(holds_image(board)) << "board " << board.number;
        EXPECT_EQ(board.stats.blocks, 3u) << "board " << board.number << " written once";
        EXPECT_EQ(board.stats.resets, 1u) << "board " << board.number;
    }
    ASSERT_EQ(quiet.boards().size(), 1u);
    EXPECT_TRUE(holds_image(quiet.boards().front()));
    EXPECT_TRUE(contains(run.err, "dfut-cli: com1 board 3: updated the device on com1")) << run.err;
    EXPECT_TRUE(contains(run.err, "dfut-cli: com1: 3 boards, 3 completed, 0 failed, yield 100 %")) << run.err;
    EXPECT_TRUE(contains(run.err, "dfut-cli: station: 4 boards, 4 completed, 0 failed, yield 100 %")) << run.err;
}

// Both slots have a board waiting when the count is reached: no slot takes
// one more, and the board left over gets nothing.
TEST_F(Station, NoBoardBeyondTheCount) {
    sim::SimulatedDevice& first = add_line(1, 2, 800ms);
    sim::SimulatedDevice& second = add_line(2, 2, 800ms);
    const CliResult run = run_cli({"--station", "--boards=3", "--json", "-i", image_path, "com1", "com2"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json_lines(run.out).size(), 3u) << run.out;
    uint64_t updated = 0;
    for (const sim::SimulatedDevice* line : {&first, &second}) {
        for (const sim::BoardRecord& board : line->boards()) updated += board.stats.blocks > 0;
    }
    EXPECT_EQ(updated, 3u);
}

// The failed board keeps answering until it is taken off: it gets probes, and
// no second run, while it stays; the next board is updated once it has gone.
TEST_F(Station, AFailedBoardIsLeftAloneUntilTakenOff) {
    sim::BoardLine faults;
    faults.failing = {1};
    faults.take_off_time = 3000ms;
    sim::SimulatedDevice& line = add_line(1, 2, 800ms, faults);
    CliProcess process(CliStart{{"--station", "--boards=2", "--json", "-i", image_path, "com1"}, port_folder, "", true, false});
    const CliResult run = process.finish();

    EXPECT_EQ(run.status, 3) << run.err;
    const std::vector<Json> results = json_lines(run.out);
    ASSERT_EQ(results.size(), 2u) << run.out;
    EXPECT_EQ(results[0]["result"], "gave_up");
    EXPECT_EQ(results[1]["result"], "completed");
    EXPECT_TRUE(contains(run.err, "failed: take the board off")) << run.err;
    ASSERT_TRUE(line.wait_for_boards_gone(2, 5s));
    const std::vector<sim::BoardRecord> boards = line.boards();
    EXPECT_TRUE(boards[0].taken_off);
    EXPECT_EQ(boards[0].stats.refused, 3u) << "one run's refusals, no second run";
    EXPECT_GT(boards[0].stats.verifies, 10u) << "watched while it stayed";
    EXPECT_TRUE(contains(run.err, "com1 board 1 failed with its flash blank: a blank board put in its place is told "
                                  "from it only once the line has been quiet for 0.3 s"))
        << run.err;
    EXPECT_TRUE(holds_image(boards[1]));
    EXPECT_EQ(boards[1].stats.blocks, 3u);
}

// A failed board slow to answer, each answer in two parts 40 ms apart after
// 20 ms (as a loaded line or a busy device gives them): its answers straddle
// the slot's queries, and it is still there, not a new board to run again.
TEST_F(Station, AFailedBoardSlowToAnswerIsNotTakenForANewOne) {
    sim::BoardLine faults;
    faults.failing = {1};
    faults.take_off_time = 3000ms;
    sim::FaultOptions slow;
    slow.split = 1.0;
    slow.delay = 1.0;
    slow.delay_time = 20ms;
    sim::SimulatedDevice& line = add_line(1, 2, 800ms, faults, slow);
    const CliResult run = run_cli({"--station", "--boards=2", "--json", "-i", image_path, "com1"}, port_folder);

    EXPECT_EQ(run.status, 3) << run.err;
    const std::vector<Json> results = json_lines(run.out);
    ASSERT_EQ(results.size(), 2u) << run.out;
    EXPECT_EQ(results[0]["result"], "gave_up");
    EXPECT_EQ(results[1]["result"], "completed");
    const std::vector<sim::BoardRecord> boards = line.boards();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].stats.refused, 3u) << "one run's refusals, no second run";
}

struct HandOverCase {
    const char* name;
    sim::BoardLine line;
    std::vector<std::string> results;  // of the boards in turn
};

void PrintTo(const HandOverCase& c, std::ostream* out) { *out << c.name; }

class HandOver : public Station, public testing::WithParamInterface<HandOverCase> {};

// The next board answers the moment the last one leaves: the line is never
// quiet between them. The CRC of the flash tells the boards apart, so each
// board is updated once, the finished and the failed one never again.
TEST_P(HandOver, ABoardPutOnWithoutAQuietLineIsUpdatedOnce) {
    const std::vector<std::string>& expected = GetParam().results;
    sim::SimulatedDevice& line = add_line(1, static_cast<uint32_t>(expected.size()), 0ms, GetParam().line);
    const CliResult run = run_cli({"--station", "--boards=" + std::to_string(expected.size()), "--json", "-i",
                                   image_path, "com1"},
                                  port_folder, 60s);

    std::vector<std::string> results;
    for (const Json& result : json_lines(run.out)) results.push_back(result["result"]);
    EXPECT_EQ(results, expected) << run.err;
    const std::vector<sim::BoardRecord> boards = line.boards();
    ASSERT_EQ(boards.size(), expected.size());
    for (const sim::BoardRecord& board : boards) {
        EXPECT_EQ(board.stats.blocks, 3u) << "board " << board.number << " written once";
        EXPECT_TRUE(holds_image(board)) << "board " << board.number;
    }
}

sim::BoardLine crc_failing_first() {
    sim::BoardLine line;
    line.crc_failing = {1};
    line.take_off_time = 1000ms;
    return line;
}

INSTANTIATE_TEST_SUITE_P(Cli, HandOver,
                         testing::Values(HandOverCase{"after_completed", {}, {"completed", "completed", "completed"}},
                                         HandOverCase{"after_crc_failed", crc_failing_first(),
                                                      {"crc_failed", "completed"}}),
                         [](const testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

// Board 1 answers the slot's probe and is gone before its run links (the
// next comes after the run's link limit): that run is told, is not one of
// --boards, and board 2 is updated in its place.
TEST_F(Station, ABoardThatLeavesBeforeItsRunLinksIsNotCounted) {
    sim::BoardLine line;
    line.fleeting = {1};
    sim::SimulatedDevice& device = add_line(1, 2, 5500ms, line);
    const CliResult run = run_cli({"--station", "--boards=1", "--json", "-i", image_path, "com1"}, port_folder, 60s);

    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Json> results = json_lines(run.out);
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0]["result"], "completed");
    const std::vector<sim::BoardRecord> boards = device.boards();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].stats.blocks, 0u);
    EXPECT_TRUE(holds_image(boards[1]));
    EXPECT_TRUE(contains(run.err, "dfut-cli: com1: a board answered, but its run did not reach it: no answer")) << run.err;
    EXPECT_TRUE(contains(run.err, "dfut-cli: station: 1 board, 1 completed")) << run.err;
}

struct RetryCase {
    const char* name;
    std::vector<std::string> options;
    int status;
    const char* result;
    int tries;
};

class Retries : public Station, public testing::WithParamInterface<RetryCase> {};

// The board reports a wrong CRC to its first check only.
TEST_P(Retries, AFailureThatPassesIsTriedAgain) {
    sim::BoardLine faults;
    faults.failing_once = {1};
    sim::SimulatedDevice& line = add_line(1, 1, 0ms, faults);
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"--json", "-i", image_path, "com1"});
    const CliResult run = run_cli(arguments, port_folder);

    EXPECT_EQ(run.status, GetParam().status) << run.err;
    const std::vector<Json> results = json_lines(run.out);
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0]["result"], GetParam().result);
    EXPECT_EQ(results[0]["tries"], GetParam().tries);
    EXPECT_EQ(line.boards().front().stats.verifies, static_cast<uint64_t>(GetParam().tries));
    if (GetParam().tries > 1) {
        EXPECT_TRUE(contains(run.err, "try 2 of ")) << run.err;
        EXPECT_TRUE(holds_image(line.boards().front()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Retries,
    testing::Values(RetryCase{"none", {}, 1, "crc_failed", 1},
                    RetryCase{"one_port", {"--retries=2"}, 0, "completed", 2},
                    RetryCase{"station", {"--station", "--boards=1", "--retries=1"}, 0, "completed", 2}),
    [](const testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

// Three tries of one board, the first two failing on their CRC and blocks
// refused here and there: the tries, their seconds and their resends add up.
TEST_F(Station, TriesSecondsAndResendsAddUpOverTheTries) {
    sim::DeviceOptions options;
    options.paced = true;
    options.flash_write_time = 150ms;
    options.faults.wrong_verify_crc = true;
    options.faults.wrong_verify_crcs = 2;
    options.faults.refuse_blocks = 0.3;
    options.faults.seed = 3;
    lines.push_back(std::make_unique<sim::SimulatedDevice>(options));
    sim::SimulatedDevice& device = *lines.back();
    device.link_as_port(port_folder, 1);
    const CliResult run = run_cli({"--retries=3", "--json", "-i", image_path, "com1"}, port_folder, 60s);

    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Json> results = json_lines(run.out);
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0]["tries"], 3);
    const sim::DeviceStats stats = device.stats();
    ASSERT_GT(stats.refused, 0u) << "the seed refuses no block";
    EXPECT_EQ(results[0]["resent"], stats.refused) << "each refusal answered with a resend, over all tries";
    // Every written block took its flash write time, in whichever try.
    const double written_s = std::chrono::duration<double>(stats.flash_write_time).count();
    EXPECT_GE(results[0]["seconds"].get<double>(), written_s);
    EXPECT_EQ(stats.verifies, 3u);
}

// Ctrl-C with one board under way and another slot waiting for its next:
// the board is recorded as interrupted, every slot ends and says its totals.
TEST_F(Station, CtrlCEndsEverySlotAndTellsTheTotals) {
    sim::DeviceOptions slow;
    slow.paced = true;
    slow.flash_write_time = 2000ms;
    slow.line.boards = 1;
    lines.push_back(std::make_unique<sim::SimulatedDevice>(slow));
    lines.back()->link_as_port(port_folder, 1);
    sim::SimulatedDevice& updating = *lines.back();
    sim::SimulatedDevice& waiting = add_line(3, 2, 600s);
    CliProcess process(CliStart{{"--station", "--json", "-i", image_path, "com1", "com3"}, port_folder, "", false, false});
    ASSERT_TRUE(waiting.wait_for_boards_gone(1, 20s));
    ASSERT_TRUE(updating.wait_until([](const sim::DeviceStats& stats) { return stats.blocks >= 1; }, 20s));
    process.send_signal(SIGINT);
    const CliResult run = process.finish(30s);

    EXPECT_EQ(run.status, 130) << run.err;
    std::vector<std::string> ended;
    for (const Json& result : json_lines(run.out)) {
        ended.push_back(result["port"].get<std::string>() + " " + result["result"].get<std::string>());
    }
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::string>{"com1 interrupted", "com3 completed"}));
    EXPECT_TRUE(contains(run.err, "dfut-cli: com1: 1 board, 0 completed, 0 failed, 1 interrupted\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "dfut-cli: com3: 1 board, 1 completed, 0 failed, yield 100 %")) << run.err;
    EXPECT_TRUE(contains(run.err, "dfut-cli: station: 2 boards, 1 completed, 0 failed, 1 interrupted")) << run.err;
}

}  // namespace

namespace {

// --serve: the page's state follows the real station, a completed board and
// a failed one left on its line among it, and a port that is not there in a
// colour of its own; the page is read-only.
TEST_F(Station, ServesItsStateToThePage) {
    sim::SimulatedDevice& good = add_line(1, 1, 0ms);
    sim::BoardLine failing;
    failing.failing = {1};
    failing.take_off_time = 600s;
    add_line(2, 1, 0ms, failing);
    const int port = free_tcp_port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    CliProcess process(
        CliStart{{"--station", "--serve", address, "-i", image_path, "com1", "com2", "com7"}, port_folder, "", false, false});
    ASSERT_TRUE(good.wait_for_boards_gone(1, 20s));

    httplib::Client page("127.0.0.1", port);
    Json status;
    for (int waited_ms = 0; waited_ms < 20000; waited_ms += 100) {
        const httplib::Result got = page.Get("/status.json");
        if (got && got->status == 200) {
            status = Json::parse(got->body);
            if (status["totals"]["boards"] == 2) break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(status["slots"].size(), 3u) << status.dump();
    EXPECT_EQ(status["slots"][0]["slot"], "com1");
    EXPECT_EQ(status["slots"][0]["boards_done"], 1);
    EXPECT_EQ(status["slots"][1]["state"], "failed: take the board off");
    EXPECT_EQ(status["slots"][1]["colour"], "failed");
    EXPECT_EQ(status["slots"][1]["boards_failed"], 1);
    EXPECT_EQ(status["slots"][2]["state"].get<std::string>().rfind("no port: ", 0), 0u) << status.dump();
    EXPECT_EQ(status["slots"][2]["colour"], "no_port");
    EXPECT_EQ(status["totals"]["completed"], 1);
    EXPECT_EQ(status["image"]["name"], image_path);
    EXPECT_EQ(status["recent_boards"].size(), 2u);
    const httplib::Result posted = page.Post("/status.json", "{}", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 405);

    process.send_signal(SIGINT);
    const CliResult run = process.finish(30s);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_TRUE(contains(run.err, "dfut-cli: the station's page: http://" + address + "/\n")) << run.err;
}

// --serve on every interface names the addresses a person can open, not
// 0.0.0.0, and says that the page is open to the network.
TEST_F(Station, APageOnEveryInterfaceIsToldByTheAddressesItCanBeOpenedAt) {
    add_line(1, 1, 0ms);
    const int port = free_tcp_port();
    const CliResult run =
        run_cli({"--station", "--boards=1", "--serve", "0.0.0.0:" + std::to_string(port), "-i", image_path, "com1"},
                port_folder, 60s);

    EXPECT_EQ(run.status, 0) << run.err;
    const std::string at = ":" + std::to_string(port) + "/";
    EXPECT_TRUE(std::regex_search(run.err, std::regex("dfut-cli: the station's page: http://[^ :/]+" + at +
                                                      "( or http://[0-9.]+" + at +
                                                      ")* \\(reachable from the network: read-only, and without a "
                                                      "password\\)\n")))
        << run.err;
    EXPECT_FALSE(contains(run.err, "0.0.0.0")) << run.err;
}

// The page's server is a module beside the program: a dfut-cli copied away
// from it says what is missing and starts no slot.
TEST_F(Station, APageServerThatCannotBeLoadedIsToldAndNothingRuns) {
    sim::SimulatedDevice& device = add_line(1, 1, 0ms);
    const std::string lone = port_folder + "/dfut-cli";
    std::filesystem::copy_file(DFUT_CLI_PROGRAM, lone);
    std::filesystem::permissions(lone, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    CliStart start{{"--station", "--serve", "0", "-i", image_path, "com1"}, port_folder, "", false, false};
    start.program = lone;
    CliProcess process(start);
    const CliResult run = process.finish(30s);

    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, "cannot serve the station's page at 0: the page server dfut-page-server.so is "
                                  "neither beside the program nor in " + port_folder))
        << run.err;
    EXPECT_EQ(device.stats().frames, 0u);
}

// Probes are writes: a slot whose port is no serial line ends before any,
// and the station with it when it was the only one.
TEST_F(Station, ASlotOnNoSerialLineEndsBeforeAnyProbe) {
    const CliResult run = run_cli({"--station", "-i", image_path, "/dev/ptmx"}, port_folder, 30s);

    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, "dfut-cli: /dev/ptmx: /dev/ptmx makes a new pseudo-terminal at each open")) << run.err;
    EXPECT_TRUE(contains(run.err, "dfut-cli: station: 0 boards")) << run.err;
}

// A file is never a serial port: its slot ends at once. A port that is not
// there may come (an adapter plugged in): the slot says so once and waits.
TEST_F(Station, AFileEndsItsSlotAndAMissingPortIsToldOnceWhileItWaits) {
    const CliResult file = run_cli({"--station", "-i", image_path, image_path}, port_folder, 30s);
    EXPECT_EQ(file.status, 2) << file.err;
    EXPECT_TRUE(contains(file.err, image_path + " is not a serial port\n")) << file.err;

    CliProcess missing(CliStart{{"--station", "-i", image_path, "com7"}, port_folder, "", false, false});
    std::this_thread::sleep_for(2500ms);
    missing.send_signal(SIGINT);
    const CliResult run = missing.finish(30s);
    EXPECT_EQ(run.status, 130) << run.err;
    const std::string told = "; tried again every second\n";
    const size_t first = run.err.find("com7 is not present (no ");
    ASSERT_NE(first, std::string::npos) << run.err;
    const size_t said = run.err.find(told, first);
    ASSERT_NE(said, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(told, said + told.size()), std::string::npos) << "said more than once:\n" << run.err;
}

}  // namespace
