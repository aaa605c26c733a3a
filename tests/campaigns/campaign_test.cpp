// Campaigns end to end: the real dfut-cli plans them and serves their jobs
// as workers (several on one machine, told apart by --as), on simulated
// lines in port folders of their own or behind a real ser2net, with a
// PostgreSQL server of the test's own as the database they share.

#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_device.h"
#include "tests/network/ser2net_server.h"
#include "tests/records/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/port_folder.h"

namespace {

using namespace std::chrono_literals;

// Blocks of 1 KiB: short runs on unpaced lines.
constexpr int IMAGE_BLOCKS = 4;

class Campaigns : public testing::Test {
protected:
    void SetUp() override {
        std::printf("server made and started in %.2f s\n", database.setup_seconds());
        for (int i = 0; i < IMAGE_BLOCKS * 1024; ++i) image.push_back(static_cast<uint8_t>(i * 7 + 3));
        std::ofstream(image_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    // A simulated line as port N of `folder`.
    sim::SimulatedDevice& add_line(const PortFolder& folder, int number, const sim::DeviceOptions& options = {}) {
        lines.push_back(std::make_unique<sim::SimulatedDevice>(options));
        lines.back()->link_as_port(folder.path(), number);
        return *lines.back();
    }

    // A device the tests can leave unlinked: behind ser2net.
    sim::SimulatedDevice& add_device() {
        lines.push_back(std::make_unique<sim::SimulatedDevice>());
        return *lines.back();
    }

    ChildStart cli(const std::vector<std::string>& arguments, const std::string& port_folder = "") const {
        ChildStart start;
        start.args = {DFUT_CLI_PROGRAM, "--record", database.url()};
        start.args.insert(start.args.end(), arguments.begin(), arguments.end());
        if (!port_folder.empty()) start.environment = {"DFUT_COMPORTS=" + port_folder};
        return start;
    }

    // Runs a command of the operator's to its end.
    ChildEnd run(const std::vector<std::string>& arguments, std::string* err = nullptr, std::string* out = nullptr) {
        ChildProcess command(cli(arguments));
        const ChildEnd end = command.finish(60000ms);
        if (err != nullptr) *err = command.err();
        if (out != nullptr) *out = command.out();
        return end;
    }

    void plan(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-i", image_path, "--campaign"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::string err;
        ASSERT_EQ(run(all, &err).status, 0) << err;
    }

    std::unique_ptr<ChildProcess> start_worker(const std::string& host, const PortFolder* folder,
                                               const std::vector<std::string>& ports) const {
        std::vector<std::string> arguments = {"--worker", "--as", host, "--link-timeout", "3"};
        arguments.insert(arguments.end(), ports.begin(), ports.end());
        return std::make_unique<ChildProcess>(cli(arguments, folder != nullptr ? folder->path() : ""));
    }

    // Ctrl-C to a worker: it ends by itself, as interrupted.
    static void end_worker(ChildProcess& worker) {
        worker.send_signal(SIGINT);
        const ChildEnd end = worker.finish(30000ms);
        EXPECT_EQ(end.status, 130) << worker.err();
    }

    // Polls the database until `sql` gives `expected`, for at most 60 s.
    bool database_shows(const std::string& sql, const std::string& expected) const {
        for (int waited_ms = 0; waited_ms < 60000; waited_ms += 50) {
            if (database.query(sql) == expected) return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << sql << " gives " << database.query(sql) << "instead of " << expected;
        return false;
    }

    std::string state_of(const std::string& campaign) const {
        return "SELECT state, halted_because FROM campaigns WHERE name = '" + campaign + "'";
    }

    nlohmann::json report_of(const std::string& campaign) {
        std::string out;
        std::string err;
        EXPECT_EQ(run({"--campaigns", campaign, "--json"}, &err, &out).status, 0) << err;
        return nlohmann::json::parse(out);
    }

    bool written_once(const sim::SimulatedDevice& line) const {
        return line.flash_matches(image) && line.stats().blocks == static_cast<uint64_t>(IMAGE_BLOCKS);
    }

    PostgresServer database;
    std::vector<std::unique_ptr<sim::SimulatedDevice>> lines;
    PortFolder ports;
    sim::Bytes image;
    const std::string image_path = ports.path() + "/app.bin";
};

// Three workers of four lines each on one machine, a campaign over the
// twelve in three waves: every device holds the image, every target was
// run once, no wave's board began before the wave before it had ended, and
// a device that held the image already was not written.
TEST_F(Campaigns, ThreeWorkersServeTwelveLinesInThreeWavesEachTargetOnce) {
    PortFolder folders[3];
    const char* hosts[] = {"gw-a", "gw-b", "gw-c"};
    std::vector<std::string> targets;
    for (int number = 1; number <= 4; ++number) {
        for (int worker = 0; worker < 3; ++worker) {
            sim::DeviceOptions options;
            if (worker == 2 && number == 4) options.initial_flash = image;
            add_line(folders[worker], number, options);
            targets.push_back(std::string(hosts[worker]) + "/com" + std::to_string(number));
        }
    }
    std::vector<std::string> arguments = {"fleet", "--waves", "4,8,100%"};
    arguments.insert(arguments.end(), targets.begin(), targets.end());
    plan(arguments);
    std::vector<std::unique_ptr<ChildProcess>> workers;
    for (int worker = 0; worker < 3; ++worker) {
        workers.push_back(start_worker(hosts[worker], &folders[worker], {"com1", "com2", "com3", "com4"}));
    }
    EXPECT_TRUE(database_shows(state_of("fleet"), "done|\n"));
    for (const std::unique_ptr<ChildProcess>& worker : workers) end_worker(*worker);

    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_TRUE(lines[i]->flash_matches(image));
        EXPECT_EQ(lines[i]->stats().blocks, targets[i] == "gw-c/com4" ? 0u : static_cast<uint64_t>(IMAGE_BLOCKS));
    }
    EXPECT_EQ(database.query("SELECT state, COUNT(*), MIN(claims), MAX(claims) FROM campaign_jobs GROUP BY state "
                             "ORDER BY state"),
              "already_current|1|1|1\ncompleted|11|1|1\n");
    EXPECT_EQ(database.query("SELECT COUNT(*), COUNT(DISTINCT slot || station) FROM board_runs WHERE result = "
                             "'completed'"),
              "12|12\n");
    // now() is the finishing transaction's start, before its commit woke the next wave.
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM campaign_jobs a JOIN campaign_jobs b ON b.wave > a.wave "
                             "JOIN board_runs r ON r.id = b.board_run WHERE r.started_at < a.finished_at"),
              "0\n");
    const nlohmann::json report = report_of("fleet");
    EXPECT_EQ(report["state"], "done");
    EXPECT_EQ(report["total"]["completed"], 11);
    EXPECT_EQ(report["total"]["already_current"], 1);
    ASSERT_EQ(report["waves"].size(), 3u);
    EXPECT_EQ(report["waves"][2]["targets"], 4);
}

// A device of the first wave fails its CRC: the campaign halts with the
// reason, and the second wave's devices hear nothing. Resumed by an
// operator, the second wave runs and the campaign is done.
TEST_F(Campaigns, AFailingWaveHaltsTheCampaignUntilAnOperatorResumesIt) {
    for (int number = 1; number <= 4; ++number) {
        sim::DeviceOptions options;
        options.faults.wrong_verify_crc = number == 2;
        add_line(ports, number, options);
    }
    plan({"staged", "--waves", "2,4", "line/com1", "line/com2", "line/com3", "line/com4"});
    std::unique_ptr<ChildProcess> worker = start_worker("line", &ports, {"com1", "com2", "com3", "com4"});
    EXPECT_TRUE(database_shows(state_of("staged"), "halted|wave 1: 1 of 2 failed (50 %), above 0 %\n"))
        << worker->err();
    std::string out;
    std::string err;
    EXPECT_EQ(run({"--campaigns", "staged"}, &err, &out).status, 0) << err;
    EXPECT_NE(out.find("campaign staged: halted (wave 1: 1 of 2 failed (50 %), above 0 %)"), std::string::npos) << out;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(lines[2]->stats().frames, 0u);
    EXPECT_EQ(lines[3]->stats().frames, 0u);

    EXPECT_EQ(run({"--resume", "staged"}, &err).status, 0) << err;
    EXPECT_TRUE(database_shows(state_of("staged"), "done|\n")) << worker->err();
    end_worker(*worker);
    EXPECT_TRUE(written_once(*lines[0]));
    EXPECT_TRUE(written_once(*lines[2]));
    EXPECT_TRUE(written_once(*lines[3]));
    EXPECT_EQ(database.query("SELECT target, state FROM campaign_jobs ORDER BY position"),
              "line/com1|completed\nline/com2|failed\nline/com3|completed\nline/com4|completed\n");
    EXPECT_NE(worker->err().find("dfut-cli: com2: 1 board, 0 completed, 1 failed"), std::string::npos) << worker->err();
    EXPECT_NE(worker->err().find("dfut-cli: worker line: 4 boards, 3 completed, 1 failed"), std::string::npos)
        << worker->err();
}

// A worker killed (SIGKILL) mid-board: started again under the same name, it
// takes the job back at once and the target completes once.
TEST_F(Campaigns, AWorkerKilledMidBoardAndStartedAgainCompletesTheTargetOnce) {
    sim::DeviceOptions slow;
    slow.paced = true;
    slow.flash_write_time = 400ms;
    sim::SimulatedDevice& line = add_line(ports, 1, slow);
    plan({"once", "k/com1"});
    std::unique_ptr<ChildProcess> first = start_worker("k", &ports, {"com1"});
    ASSERT_TRUE(line.wait_until([](const sim::DeviceStats& stats) { return stats.blocks >= 1; }, 30000ms))
        << first->err();
    first->send_signal(SIGKILL);
    first->finish(10000ms);
    // The server lets go of the dead worker's name once it sees its connection closed.
    std::unique_ptr<ChildProcess> second;
    for (int tries = 0; tries < 50; ++tries) {
        second = start_worker("k", &ports, {"com1"});
        second->wait_for_output("never", 300ms);
        if (second->running()) break;
        second->finish();
    }
    ASSERT_TRUE(second->running()) << second->err();
    EXPECT_TRUE(database_shows(state_of("once"), "done|\n")) << second->err();
    end_worker(*second);
    EXPECT_NE(second->err().find("1 job that an earlier worker called k left under way went back to waiting"),
              std::string::npos)
        << second->err();
    EXPECT_TRUE(line.flash_matches(image));
    EXPECT_EQ(database.query("SELECT state, claims FROM campaign_jobs"), "completed|2\n");
    EXPECT_EQ(database.query("SELECT result, COUNT(*) FROM board_runs GROUP BY result"), "completed|1\n");
}

// Ctrl-C mid-board: the board ends as interrupted, its row is written, its
// job goes back to waiting and another worker of the name completes it.
TEST_F(Campaigns, CtrlCEndsTheBoardUnderWayAndItsJobGoesBack) {
    sim::DeviceOptions slow;
    slow.paced = true;
    slow.flash_write_time = 400ms;
    sim::SimulatedDevice& line = add_line(ports, 1, slow);
    plan({"stopped", "s/com1"});
    std::unique_ptr<ChildProcess> first = start_worker("s", &ports, {"com1"});
    ASSERT_TRUE(line.wait_until([](const sim::DeviceStats& stats) { return stats.blocks >= 1; }, 30000ms))
        << first->err();
    end_worker(*first);
    EXPECT_EQ(database.query("SELECT state, worker IS NULL FROM campaign_jobs"), "waiting|t\n");
    EXPECT_EQ(database.query("SELECT station, slot, result FROM board_runs"), "s|com1|interrupted\n");
    std::unique_ptr<ChildProcess> second = start_worker("s", &ports, {"com1"});
    EXPECT_TRUE(database_shows(state_of("stopped"), "done|\n")) << second->err();
    end_worker(*second);
    EXPECT_TRUE(line.flash_matches(image));
    EXPECT_EQ(database.query("SELECT result FROM board_runs ORDER BY id"), "interrupted\ncompleted\n");
}

// The database stops and starts again while boards are under way: they
// finish, their ends wait in the worker and are written once it is back;
// no job is lost or done twice.
TEST_F(Campaigns, TheDatabaseRestartedMidCampaignLosesNoJobAndDoublesNone) {
    sim::DeviceOptions slow;
    slow.paced = true;
    slow.flash_write_time = 300ms;
    for (int number = 1; number <= 3; ++number) add_line(ports, number, slow);
    plan({"restart", "--waves", "2,3", "r/com1", "r/com2", "r/com3"});
    std::unique_ptr<ChildProcess> worker = start_worker("r", &ports, {"com1", "com2", "com3"});
    ASSERT_TRUE(lines[0]->wait_until([](const sim::DeviceStats& stats) { return stats.blocks >= 1; }, 30000ms))
        << worker->err();
    database.stop();
    ASSERT_TRUE(lines[0]->wait_until([](const sim::DeviceStats& stats) { return stats.resets >= 1; }, 30000ms))
        << worker->err();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(lines[2]->stats().frames, 0u) << "the second wave waits for the first's ends";
    database.start();
    EXPECT_TRUE(database_shows(state_of("restart"), "done|\n")) << worker->err();
    end_worker(*worker);
    EXPECT_NE(worker->err().find("dfut-cli: the database is away"), std::string::npos) << worker->err();
    EXPECT_NE(worker->err().find("dfut-cli: the database is back"), std::string::npos) << worker->err();
    for (const std::unique_ptr<sim::SimulatedDevice>& line : lines) EXPECT_TRUE(written_once(*line));
    EXPECT_EQ(database.query("SELECT state, COUNT(*), MAX(claims) FROM campaign_jobs GROUP BY state"),
              "completed|3|1\n");
    EXPECT_EQ(database.query("SELECT COUNT(*), COUNT(DISTINCT slot) FROM board_runs"), "3|3\n");
}

// The database is still away when the worker is asked to end: what its board
// did waits the last writes' time, then its row comes out as a JSON line on
// standard output, so that no board goes unrecorded.
TEST_F(Campaigns, ABoardsRowThatNeverReachesTheDatabaseComesOutAsAJsonLine) {
    sim::DeviceOptions slow;
    slow.paced = true;
    // Long enough a board for the server to stop before it ends.
    slow.flash_write_time = 600ms;
    sim::SimulatedDevice& line = add_line(ports, 1, slow);
    plan({"away", "a/com1"});
    std::unique_ptr<ChildProcess> worker = start_worker("a", &ports, {"com1"});
    ASSERT_TRUE(line.wait_until([](const sim::DeviceStats& stats) { return stats.blocks >= 1; }, 30000ms))
        << worker->err();
    database.stop();
    ASSERT_TRUE(line.wait_until([](const sim::DeviceStats& stats) { return stats.resets >= 1; }, 30000ms))
        << worker->err();
    worker->send_signal(SIGINT);
    const ChildEnd end = worker->finish(60000ms);
    EXPECT_EQ(end.status, 130) << worker->err();
    EXPECT_NE(worker->err().find("dfut-cli: ending: what the boards did has up to 10 s to reach"), std::string::npos)
        << worker->err();
    EXPECT_NE(worker->err().find("1 board's row never reached"), std::string::npos) << worker->err();
    const nlohmann::json kept = nlohmann::json::parse(worker->out());
    EXPECT_EQ(kept["unwritten_row"]["station"], "a");
    EXPECT_EQ(kept["unwritten_row"]["slot"], "com1");
    EXPECT_EQ(kept["unwritten_row"]["result"], "completed");
    EXPECT_EQ(kept["unwritten_row"]["blocks"], IMAGE_BLOCKS);
    EXPECT_TRUE(line.flash_matches(image));
    database.start();
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM board_runs"), "0\n");
}

// Network lines behind a real ser2net, served by a worker with no ports.
TEST_F(Campaigns, AWorkerWithoutPortsServesNetworkLineTargets) {
    sim::SimulatedDevice& first = add_device();
    sim::SimulatedDevice& second = add_device();
    Ser2net server(ports.path(), {{"telnet(rfc2217)", first.slave_path()}, {"tcp", second.slave_path()}});
    ASSERT_TRUE(server.listening());
    plan({"remote", server.url(0), server.url(1)});
    std::unique_ptr<ChildProcess> worker = start_worker("gateway-room", nullptr, {});
    EXPECT_TRUE(database_shows(state_of("remote"), "done|\n")) << worker->err();
    end_worker(*worker);
    EXPECT_TRUE(written_once(first));
    EXPECT_TRUE(written_once(second));
    EXPECT_EQ(database.query("SELECT station, COUNT(*) FROM board_runs WHERE result = 'completed' GROUP BY station"),
              "gateway-room|2\n");
}

// What is refused, with its reason, plans nothing; an operator halts and
// resumes; a second worker under a name in use is refused.
TEST_F(Campaigns, RefusalsSayWhyAndChangeNothing) {
    plan({"first", "a/com1", "a/com2"});
    struct Refusal {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Refusal refusals[] = {
        {{"--campaign", "first", "b/com1"}, "the name first is taken by a campaign already planned (running)"},
        {{"--campaign", "second", "b/com1", "a/com2"}, "a/com2 is a target of the campaign first, which is not done"},
        {{"--campaign", "second", "--waves", "1,1", "b/com1", "b/com2"}, "wave 2 (1) would be empty"},
        {{"--campaign", "second", "com1"}, "'com1' is no target: HOST/PORT"},
        {{"--campaign", "second", "b/com1", "b/com1"}, "b/com1 is given twice"},
        {{"--campaign", "second", "--halt-above", "120", "b/com1"}, "--halt-above needs a share from 0 to 100"},
        {{"--halt", "none"}, "no campaign none in the PostgreSQL database"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.says);
        std::vector<std::string> arguments = {"-i", image_path};
        arguments.insert(arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
        std::string err;
        EXPECT_EQ(run(arguments, &err).status, 2);
        EXPECT_NE(err.find(refusal.says), std::string::npos) << err;
    }
    ChildStart sqlite;
    sqlite.args = {DFUT_CLI_PROGRAM, "--record", ports.path() + "/b.db", "--campaigns"};
    ChildProcess not_postgres(sqlite);
    EXPECT_EQ(not_postgres.finish(30000ms).status, 2);
    EXPECT_NE(not_postgres.err().find("campaigns live in a PostgreSQL database"), std::string::npos);
    EXPECT_EQ(database.query("SELECT name FROM campaigns"), "first\n");
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM campaign_jobs"), "2\n");

    std::string err;
    EXPECT_EQ(run({"--halt", "first"}, &err).status, 0) << err;
    EXPECT_EQ(run({"--halt", "first"}, &err).status, 0);
    EXPECT_NE(err.find("campaign first is halted already"), std::string::npos) << err;
    EXPECT_EQ(report_of("first")["halted_because"], "halted by an operator");
    EXPECT_EQ(run({"--resume", "first"}, &err).status, 0) << err;
    EXPECT_EQ(report_of("first")["state"], "running");

    std::unique_ptr<ChildProcess> worker = start_worker("a", &ports, {});
    ASSERT_TRUE(worker->wait_for_output("never", 1000ms) || worker->running()) << worker->err();
    std::unique_ptr<ChildProcess> twin = start_worker("a", &ports, {});
    const ChildEnd end = twin->finish(30000ms);
    EXPECT_EQ(end.status, 2);
    EXPECT_NE(twin->err().find("another worker calls itself a"), std::string::npos) << twin->err();
    end_worker(*worker);
}

}  // namespace
