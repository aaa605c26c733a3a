// A station's hand-over from board to board beside its records: the rows
// are written while the slot watches its line, and the line's decisions
// never wait on the database.

#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_device.h"
#include "tests/records/record_databases.h"
#include "tests/support/child_process.h"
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
        ChildStart start;
        start.args = {DFUT_CLI_PROGRAM, "--station", "--record", database.target(), "-i", image_path};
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

}  // namespace
