// A station's hand-over from board to board beside its records: the rows
// are written while the slot watches its line, and the line's decisions
// never wait on the database.

#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <httplib.h>

#include <chrono>
#include <regex>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_device.h"
#include "tests/records/record_databases.h"
#include "tests/support/child_process.h"
#include "tests/support/free_tcp_port.h"
#include "tests/support/port_folder.h"

namespace {

using namespace std::chrono_literals;

constexpr int IMAGE_BYTES = 3 * 1024;


class StationRecords : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < IMAGE_BYTES; ++i) image.push_back(static_cast<uint8_t>(i * 5 + 1));
        std::ofstream(image_path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), IMAGE_BYTES);
    }

    sim::SimulatedDevice& add_line(uint32_t boards, std::chrono::milliseconds swap, const sim::BoardLine& faults = {}) {
        sim::DeviceOptions options;
        options.paced = true;
        options.line = faults;
        options.line.boards = boards;
        options.line.swap_time = swap;
        lines.push_back(std::make_unique<sim::SimulatedDevice>(options));
        lines.back()->link_as_port(ports.path(), static_cast<int>(lines.size()));
        return *lines.back();
    }

    ChildStart station(const std::vector<std::string>& arguments) const {
        return station_recording_in(database.target(), arguments);
    }

    ChildStart station_recording_in(const std::string& target, const std::vector<std::string>& arguments) const {
        ChildStart start;
        start.args = {DFUT_CLI_PROGRAM, "--station", "--record", target, "-i", image_path};
        start.args.insert(start.args.end(), arguments.begin(), arguments.end());
        start.environment = {"DFUT_COMPORTS=" + ports.path()};
        return start;
    }

    // Polls the database until `sql` gives `expected`, for at most 20 s.
    bool database_shows(const std::string& sql, const std::string& expected) const {
        for (int waited_ms = 0; waited_ms < 20000; waited_ms += 50) {
            if (database.query(sql) == expected) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Ctrl-C to the station, and how long it took to end after it.
    static ChildEnd interrupt(ChildProcess& run, double& seconds) {
        const auto interrupted = std::chrono::steady_clock::now();
        run.send_signal(SIGINT);
        const ChildEnd end = run.finish(30000ms);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
        return end;
    }

    bool holds_image(const sim::BoardRecord& board) const {
        return board.written.size() >= image.size() && std::equal(image.begin(), image.end(), board.written.begin());
    }

    PortFolder ports;
    SqliteFile database;
    sim::Bytes image;
    const std::string image_path = ports.path() + "/app.bin";
    std::vector<std::unique_ptr<sim::SimulatedDevice>> lines;
};

// Another program holds the file's write lock for 2.5 s as the first board
// ends, and the next board answers 1 s after the first left: the row waits,
// the slot does not, and every board is updated once and recorded.
TEST_F(StationRecords, ASlowRecordWriteNeitherSkipsTheNextBoardNorCallsItDone) {
    sim::SimulatedDevice& line = add_line(3, 1000ms);
    ChildProcess run(station({"--boards=3", "--json", "com1"}));
    ASSERT_TRUE(line.wait_until([](const sim::DeviceStats& stats) { return stats.blocks >= 1; }, 20000ms))
        << run.err();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.target().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    std::this_thread::sleep_for(2500ms);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    const ChildEnd end = run.finish(60000ms);

    EXPECT_EQ(end.status, 0) << run.err();
    const std::vector<sim::BoardRecord> boards = line.boards();
    ASSERT_EQ(boards.size(), 3u);
    for (const sim::BoardRecord& board : boards) {
        EXPECT_TRUE(holds_image(board)) << "board " << board.number << "\n" << run.err();
        EXPECT_EQ(board.stats.blocks, 3u) << "board " << board.number << " written once";
    }
    EXPECT_EQ(database.query("SELECT COUNT(*), MIN(result), MAX(result) FROM board_runs"), "3|completed|completed\n");
}

// The failed board's row is committed as its run ends, while the board is
// still on the line waiting to be taken off.
TEST_F(StationRecords, AFailedBoardsRowIsCommittedWhileTheBoardIsStillOnTheLine) {
    sim::BoardLine failing;
    failing.failing = {1};
    failing.take_off_time = 600s;
    sim::SimulatedDevice& line = add_line(1, 0ms, failing);
    ChildProcess run(station({"com1"}));

    EXPECT_TRUE(database_shows("SELECT slot, result, tries FROM board_runs", "com1|gave_up|1\n")) << run.err();
    const std::vector<sim::BoardRecord> boards = line.boards();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_FALSE(boards[0].taken_off);
    run.send_signal(SIGINT);
    const ChildEnd end = run.finish(30000ms);
    EXPECT_EQ(end.status, 130) << run.err();
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM board_runs"), "1\n");
}

// A file written without a write-ahead log (as an older dfut-cli left it),
// read in a transaction held elsewhere from before the start: the station
// starts, says why the reading holds up its rows, updates the first board,
// takes no other until the reader lets go, and then records every board.
TEST_F(StationRecords, AReaderOnAFileWithoutALogNeitherRefusesTheStartNorLosesABoard) {
    sim::SimulatedDevice& line = add_line(3, 300ms);
    ChildProcess first(station({"--boards=1", "com1"}));
    ASSERT_EQ(first.finish(60000ms).status, 0) << first.err();
    ASSERT_EQ(database.query("PRAGMA journal_mode = DELETE"), "delete\n");
    ASSERT_TRUE(line.wait_for_boards_gone(1, 20000ms));
    database.hold_read();

    ChildProcess run(station({"--boards=2", "com1"}));
    for (int waited_ms = 0; line.boards().size() < 2 || !holds_image(line.boards()[1]); waited_ms += 50) {
        ASSERT_LT(waited_ms, 20000) << run.err();
        std::this_thread::sleep_for(50ms);
    }
    // Board 3 answers after the swap; board 2's row cannot be written meanwhile.
    std::this_thread::sleep_for(3000ms);
    const std::vector<sim::BoardRecord> paused = line.boards();
    ASSERT_EQ(paused.size(), 3u);
    EXPECT_EQ(paused[2].stats.blocks, 0u) << "a board was taken before the last one's row was in";
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM board_runs"), "1\n");
    database.come_back();
    const ChildEnd end = run.finish(60000ms);

    EXPECT_EQ(end.status, 0) << run.err();
    EXPECT_NE(run.err().find("is written without a write-ahead log (database is locked): anyone reading it holds "
                             "up the station's rows while they read"),
              std::string::npos)
        << run.err();
    EXPECT_NE(run.err().find("cannot write to the SQLite file " + database.target() +
                             ": database is locked; the rows are kept"),
              std::string::npos)
        << run.err();
    EXPECT_EQ(database.query("SELECT COUNT(*), MIN(result), MAX(result) FROM board_runs"), "3|completed|completed\n");
    for (const sim::BoardRecord& board : line.boards()) EXPECT_EQ(board.stats.blocks, 3u) << board.number;
}

// The PostgreSQL server freezes mid-shift (its host hangs; connections stay
// open, nothing answers): the next board is still updated, and Ctrl-C ends
// the station within 2 s, its row handed out as one that may have arrived.
TEST_F(StationRecords, AFrozenDatabaseServerNeitherHoldsTheLineNorCtrlC) {
    PostgresDatabase postgres;
    sim::SimulatedDevice& line = add_line(2, 300ms);
    ChildProcess run(station_recording_in(postgres.target(), {"--boards=3", "--json", "com1"}));
    for (int waited_ms = 0; postgres.query("SELECT COUNT(*) FROM board_runs") != "1\n"; waited_ms += 50) {
        ASSERT_LT(waited_ms, 20000) << run.err();
        std::this_thread::sleep_for(50ms);
    }
    postgres.server().freeze();
    ASSERT_TRUE(line.wait_for_boards_gone(2, 20000ms)) << run.err();
    std::this_thread::sleep_for(500ms);
    double seconds = 0;
    const ChildEnd end = interrupt(run, seconds);
    postgres.server().thaw();

    std::printf("Ctrl-C to exit with the server frozen: %.2f s\n", seconds);
    EXPECT_LT(seconds, 2.0) << run.err();
    EXPECT_EQ(end.status, 130) << run.err();
    const std::vector<sim::BoardRecord> boards = line.boards();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_TRUE(holds_image(boards[1])) << run.err();
    EXPECT_NE(run.err().find("1 row never reached"), std::string::npos) << run.err();
    const std::string out = run.out();
    const size_t kept = out.find("{\"unwritten_row\":");
    ASSERT_NE(kept, std::string::npos) << out;
    const nlohmann::json row = nlohmann::json::parse(out.substr(kept, out.find('\n', kept) - kept));
    EXPECT_EQ(row["unwritten_row"]["result"], "completed");
    EXPECT_EQ(row["may_be_in_database"], true);
}

// Ctrl-C while connecting to a server that does not answer ends the command
// as Ctrl-C does, at once, before any port.
TEST_F(StationRecords, CtrlCWhileConnectingToAFrozenServerEndsAtOnce) {
    PostgresDatabase postgres;
    sim::SimulatedDevice& line = add_line(1, 300ms);
    postgres.server().freeze();
    ChildProcess run(station_recording_in(postgres.target(), {"com1"}));
    std::this_thread::sleep_for(1000ms);
    double seconds = 0;
    const ChildEnd end = interrupt(run, seconds);
    postgres.server().thaw();

    EXPECT_LT(seconds, 2.0) << run.err();
    EXPECT_EQ(end.status, 130) << run.err();
    EXPECT_NE(run.err().find("given up as the program ends"), std::string::npos) << run.err();
    EXPECT_EQ(line.stats().frames, 0u);
}

// A password in a URL is never shown: not in a refusal, a message, a JSON
// line, a row or the page, however libpq's words echo the URL.
TEST_F(StationRecords, APasswordInTheUrlAppearsNowhere) {
    const std::string nowhere = ports.path();  // a folder with no server in it
    struct Case {
        std::string url;
        std::string words;
    };
    const Case refused[] = {
        {"postgresql://line:Secr3t-pw@/postgres?host=" + nowhere,
         "dfut-cli: cannot keep records in the PostgreSQL database postgresql://line:****@/postgres?host=" + nowhere +
             ": connection to server on socket \"" + nowhere +
             "/.s.PGSQL.5432\" failed: No such file or directory Is the server running locally and accepting "
             "connections on that socket?\n"},
        {"postgresql://line@/postgres?host=" + nowhere + "&password=Secr3t-pw",
         "dfut-cli: cannot keep records in the PostgreSQL database postgresql://line@/postgres?host=" + nowhere +
             "&password=****: connection to server on socket \"" + nowhere +
             "/.s.PGSQL.5432\" failed: No such file or directory Is the server running locally and accepting "
             "connections on that socket?\n"},
        // libpq's own words quote the broken password.
        {"postgresql://line:Secr%zz3t@/postgres?host=" + nowhere,
         "dfut-cli: cannot keep records in the PostgreSQL database postgresql://line:****@/postgres?host=" + nowhere +
             ": invalid percent-encoded token: \"****\"\n"},
    };
    add_line(1, 0ms);
    for (const Case& refusal : refused) {
        ChildProcess run(station_recording_in(refusal.url, {"com1"}));
        EXPECT_EQ(run.finish(30000ms).status, 2);
        EXPECT_EQ(run.err(), refusal.words);
    }

    // A server that takes it (trust: the password is never asked for), lost
    // and found again while a slot waits to write a row.
    PostgresDatabase postgres;
    const std::string url = std::regex_replace(postgres.target(), std::regex("postgres@"), "postgres:Secr3t-pw@");
    sim::SimulatedDevice& line = add_line(3, 300ms);
    const int port = free_tcp_port();
    ChildProcess run(station_recording_in(url, {"--boards=3", "--json", "--serve", "127.0.0.1:" + std::to_string(port),
                                                "com2"}));
    ASSERT_TRUE(line.wait_for_boards_gone(1, 20000ms)) << run.err();
    postgres.go_away();
    httplib::Client page("127.0.0.1", port);
    std::string paused;
    for (int waited_ms = 0; paused.empty() && waited_ms < 20000; waited_ms += 100) {
        const httplib::Result got = page.Get("/status.json");
        if (got && got->body.find("paused: the records cannot be written") != std::string::npos) paused = got->body;
        std::this_thread::sleep_for(100ms);
    }
    postgres.come_back();
    EXPECT_EQ(run.finish(60000ms).status, 0) << run.err();

    EXPECT_NE(paused, "") << "the slot never showed it waits for the records";
    const std::string rows = postgres.query("SELECT * FROM board_runs");
    EXPECT_EQ(postgres.query("SELECT COUNT(*) FROM board_runs"), "3\n");
    for (const std::string& seen : {paused, run.err(), run.out(), rows}) {
        EXPECT_EQ(seen.find("Secr3t"), std::string::npos) << seen;
    }
    EXPECT_NE(run.err().find("postgres:****@"), std::string::npos) << run.err();
}

}  // namespace
