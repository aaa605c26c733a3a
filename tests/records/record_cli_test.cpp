// dfut-cli --record and --records, run as programs on simulated devices, the
// rows read back with the database's own client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/version.h"
#include "records/record_store.h"
#include "sim/simulated_device.h"
#include "tests/records/record_databases.h"
#include "tests/support/child_process.h"
#include "tests/support/port_folder.h"

namespace {

using namespace std::chrono_literals;

ChildStart cli_start(const PortFolder& ports, std::vector<std::string> arguments) {
    ChildStart start;
    start.args = {DFUT_CLI_PROGRAM, "--quiet"};
    start.args.insert(start.args.end(), arguments.begin(), arguments.end());
    start.environment = {"DFUT_COMPORTS=" + ports.path()};
    return start;
}

std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class RecordingOn : public testing::TestWithParam<Kind> {};

TEST_P(RecordingOn, ARowForEachPortsRunWithOneAndWithSeveralPorts) {
    std::unique_ptr<Database> database = GetParam().make();
    PortFolder ports;
    sim::SimulatedDevice good;
    good.link_as_port(ports.path(), 1);
    sim::DeviceOptions refusing_options;
    refusing_options.faults.refuse = 1;
    sim::SimulatedDevice refusing(refusing_options);
    refusing.link_as_port(ports.path(), 2);

    ChildProcess several(cli_start(ports, {"--record", database->target(), "com1", "com2"}));
    EXPECT_EQ(several.finish().status, 3) << several.err();
    ChildProcess one(cli_start(ports, {"--record=" + database->target(), "com1"}));
    EXPECT_EQ(one.finish().status, 0) << one.err();

    const std::string image = std::string("the carried image|bin|") + DFUT_VERSION + "\n";
    EXPECT_EQ(database->query("SELECT slot, device_path = '" + good.slave_path() +
                              "', result, exit_status, blocks, blocks_total, device_crc, tries, "
                              "image_name, image_format, tool_version FROM board_runs ORDER BY slot, id"),
              // Booleans as each client shows them.
              GetParam().name == std::string("SQLite")
                  ? "com1|1|completed|0|102|102|12635|1|" + image + "com1|1|completed|0|102|102|12635|1|" + image +
                        "com2|0|gave_up|3|0|102||1|" + image
                  : "com1|t|completed|0|102|102|12635|1|" + image + "com1|t|completed|0|102|102|12635|1|" + image +
                        "com2|f|gave_up|3|0|102||1|" + image);
}

// Handed out marked, with the row's own fields, so that a script reading the
// board results does not count the board twice.
TEST_P(RecordingOn, ARowThatNeverReachedTheDatabaseIsHandedOutAsAMarkedJsonLine) {
    std::unique_ptr<Database> database = GetParam().make();
    PortFolder ports;
    sim::DeviceOptions slow;
    slow.flash_write_time = 10ms;  // about a second for the carried image
    sim::SimulatedDevice device(slow);
    device.link_as_port(ports.path(), 1);

    ChildProcess run(cli_start(ports, {"--record", database->target(), "--json", "com1"}));
    ASSERT_TRUE(device.wait_until([](const sim::DeviceStats& stats) { return stats.blocks > 0; }, 10000ms));
    database->go_away();
    const ChildEnd end = run.finish();
    database->come_back();

    EXPECT_EQ(end.status, 0) << run.err();
    const std::vector<nlohmann::json> lines = json_lines(run.out());
    ASSERT_EQ(lines.size(), 2u) << run.out();
    EXPECT_EQ(lines[0]["port"], "com1");
    EXPECT_EQ(lines[0]["result"], "completed");
    const nlohmann::json& kept = lines[1];
    EXPECT_FALSE(kept.contains("result")) << kept;
    EXPECT_EQ(kept["may_be_in_database"], false);
    EXPECT_FALSE(kept["reason"].get<std::string>().empty());
    EXPECT_EQ(kept["unwritten_row"]["slot"], "com1");
    EXPECT_EQ(kept["unwritten_row"]["result"], "completed");
    EXPECT_EQ(kept["unwritten_row"]["device_crc"], 0x315b);
    EXPECT_EQ(kept["unwritten_row"]["tries"], 1);
    EXPECT_NE(run.err().find("1 row never reached"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("on standard output as JSON lines instead"), std::string::npos) << run.err();
    EXPECT_EQ(database->query("SELECT COUNT(*) FROM board_runs"), "0\n");
}

// A station whose database goes away takes no new board until it is back:
// the row of the board updated meanwhile waits, and none is lost.
TEST_P(RecordingOn, AStationTakesNoBoardWhileTheDatabaseIsAwayAndLosesNoRow) {
    std::unique_ptr<Database> database = GetParam().make();
    PortFolder ports;
    const std::string image = ports.path() + "/app.bin";
    std::ofstream(image, std::ios::binary) << std::string(3 * 1024, '\xa5');
    sim::DeviceOptions options;
    options.paced = true;
    options.line.boards = 3;
    // Well beyond the 0.3 s of quiet by which a slot knows a board has left.
    options.line.swap_time = 1000ms;
    sim::SimulatedDevice line(options);
    line.link_as_port(ports.path(), 1);

    ChildProcess run(cli_start(ports, {"--station", "--boards=3", "--record", database->target(), "-i", image, "com1"}));
    ASSERT_TRUE(line.wait_for_boards_gone(1, 20000ms)) << run.err();
    // The first board's row is in before the database goes.
    for (int waited_ms = 0; database->query("SELECT COUNT(*) FROM board_runs") != "1\n"; waited_ms += 50) {
        ASSERT_LT(waited_ms, 20000) << run.err();
        std::this_thread::sleep_for(50ms);
    }
    database->go_away();
    ASSERT_TRUE(line.wait_for_boards_gone(2, 20000ms)) << run.err();
    // The third board answers after the swap, but no row of the second could
    // be written (longer than the 2 s the writer waits for a lock to pass).
    std::this_thread::sleep_for(3000ms);
    const std::vector<sim::BoardRecord> paused = line.boards();
    ASSERT_EQ(paused.size(), 3u);
    EXPECT_EQ(paused[2].stats.blocks, 0u) << "a board was taken while the records were away";
    database->come_back();
    const ChildEnd end = run.finish();

    EXPECT_EQ(end.status, 0) << run.err();
    EXPECT_EQ(database->query("SELECT COUNT(*), MIN(result), MAX(result) FROM board_runs"), "3|completed|completed\n");
    EXPECT_NE(run.err().find("the rows are kept"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("again"), std::string::npos) << run.err();
    EXPECT_EQ(run.out(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordingOn, testing::ValuesIn(KINDS),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// The manual's SQL for tables made beforehand: its ```sql blocks that make
// them, in order, PostgreSQL's first.
std::vector<std::string> manual_sql() {
    std::ifstream manual(DFUT_MANUAL);
    std::vector<std::string> blocks;
    bool inside = false;
    for (std::string line; std::getline(manual, line);) {
        if (line == "```sql") {
            inside = true;
            blocks.emplace_back();
        } else if (inside && line == "```") {
            inside = false;
            if (blocks.back().find("CREATE TABLE board_runs") == std::string::npos) blocks.pop_back();
        } else if (inside) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

// A PostgreSQL user that may only add rows to tables made beforehand with the
// manual's SQL records a station's boards, and a reader reads them; neither
// may create a table.
TEST(Recording, AUserThatMayOnlyInsertIntoTheManualsTablesIsEnough) {
    const std::vector<std::string> sql = manual_sql();
    ASSERT_EQ(sql.size(), 2u);
    PostgresDatabase postgres;
    postgres.query("CREATE ROLE station LOGIN; CREATE ROLE reports LOGIN; " + sql[0]);
    const std::string as_station = std::regex_replace(postgres.target(), std::regex("postgres@"), "station@");
    const std::string as_reports = std::regex_replace(postgres.target(), std::regex("postgres@"), "reports@");
    PortFolder ports;
    sim::SimulatedDevice device;
    device.link_as_port(ports.path(), 1);

    ChildProcess run(cli_start(ports, {"--record", as_station, "com1"}));
    EXPECT_EQ(run.finish().status, 0) << run.err();
    ChildProcess report(cli_start(ports, {"--records", as_reports, "--json"}));
    EXPECT_EQ(report.finish().status, 0) << report.err();

    EXPECT_EQ(postgres.query("SELECT slot, result FROM board_runs"), "com1|completed\n");
    EXPECT_EQ(json_lines(report.out()).at(0)["boards"], 1) << report.out();
    // The rights are as narrow as the manual says.
    for (const std::string& user : {as_station, as_reports}) {
        const std::string created =
            run_command({"psql", "--no-psqlrc", "--dbname=" + user, "--command=CREATE TABLE t (x INTEGER)"});
        EXPECT_EQ(created, "") << user;
    }
}

// The manual's SQLite tables take rows as dfut-cli's own do.
TEST(Recording, TheManualsSqliteTablesTakeTheRows) {
    const std::vector<std::string> sql = manual_sql();
    ASSERT_EQ(sql.size(), 2u);
    SqliteFile database;
    database.query(sql[1]);
    PortFolder ports;
    sim::SimulatedDevice device;
    device.link_as_port(ports.path(), 1);
    ChildProcess run(cli_start(ports, {"--record", database.target(), "com1"}));
    EXPECT_EQ(run.finish().status, 0) << run.err();
    EXPECT_EQ(run.err().find("cannot"), std::string::npos) << run.err();
    EXPECT_EQ(database.query("SELECT slot, result, device_crc FROM board_runs"), "com1|completed|12635\n");
    EXPECT_EQ(database.query("PRAGMA journal_mode"), "wal\n");
}

TEST(Recording, ADatabaseThatCannotBeWrittenEndsTheCommandBeforeAnyPort) {
    PortFolder ports;
    sim::SimulatedDevice device;
    device.link_as_port(ports.path(), 1);
    const std::string target = ports.path() + "/no/such/folder/boards.db";
    ChildProcess run(cli_start(ports, {"--record", target, "com1"}));
    EXPECT_EQ(run.finish().status, 2);
    EXPECT_NE(run.err().find("dfut-cli: cannot keep records in the SQLite file " + target +
                             ": unable to open database file\n"),
              std::string::npos)
        << run.err();
    EXPECT_EQ(device.stats().frames, 0u);
}

// Rows of two days, two slots and two images, read back for a period.
TEST(Records, TotalsByImageAndSlotForAPeriodAsATableAndAsJson) {
    SqliteFile database;
    RecordStore store;
    std::string error;
    ASSERT_TRUE(open_record_store(store, database.target(), error)) << error;
    struct Run {
        const char* image;
        const char* slot;
        const char* result;
        const char* started_at;
        double seconds;
    };
    for (const Run& run : {Run{"app.hex", "com33", "completed", "2026-12-12T23:59:59.999Z", 9},
                           Run{"app.hex", "com33", "completed", "2026-12-13T08:00:00.000Z", 10},
                           Run{"app.hex", "com33", "gave_up", "2026-12-13T09:00:00.000Z", 2},
                           Run{"app.hex", "com34", "completed", "2026-12-13T10:00:00.000Z", 12},
                           // A port that was not there: no board, kept apart.
                           Run{"app.hex", "com34", "not_started", "2026-12-13T11:00:00.000Z", 0.01},
                           Run{"boot.bin", "com33", "completed", "2026-12-13T23:59:59.999Z", 3},
                           Run{"boot.bin", "com33", "completed", "2026-12-14T00:00:00.000Z", 3}}) {
        BoardRow row;
        row.image_name = run.image;
        row.slot = run.slot;
        row.result = run.result;
        row.started_at = run.started_at;
        row.seconds = run.seconds;
        ASSERT_TRUE(record_board(store, row));
    }
    close_record_store(store);
    PortFolder ports;

    ChildProcess table(cli_start(ports, {"--records", database.target(), "--since", "2026-12-13", "--until=2026-12-13"}));
    EXPECT_EQ(table.finish().status, 0) << table.err();
    EXPECT_EQ(table.out(),
              "IMAGE     SLOT    BOARDS  COMPLETED  FAILED   YIELD     MEAN S  NO BOARD\n"
              "app.hex   com33        2          1       1   50.0%        6.0         0\n"
              "app.hex   com34        1          1       0  100.0%       12.0         1\n"
              "boot.bin  com33        1          1       0  100.0%        3.0         0\n");

    ChildProcess json(cli_start(ports, {"--records", database.target(), "--json"}));
    EXPECT_EQ(json.finish().status, 0) << json.err();
    const std::vector<nlohmann::json> lines = json_lines(json.out());
    ASSERT_EQ(lines.size(), 3u) << json.out();
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"image":"app.hex","slot":"com33","boards":3,"completed":2,
        "failed":1,"yield_percent":66.66666666666667,"mean_seconds":7.0,"not_started":0})"));
    EXPECT_EQ(lines[1]["boards"], 1);
    EXPECT_EQ(lines[1]["not_started"], 1);
    EXPECT_EQ(lines[1]["mean_seconds"], 12.0);
    EXPECT_EQ(lines[2]["boards"], 2);

    // The last day there is: every run.
    ChildProcess all(cli_start(ports, {"--records", database.target(), "--json", "--until", "9999-12-31"}));
    EXPECT_EQ(all.finish().status, 0) << all.err();
    EXPECT_EQ(all.out(), json.out());

    // Refused: a date that is none, a period that ends before it starts, a
    // file that is not there (and is not made).
    ChildProcess backwards(
        cli_start(ports, {"--records", database.target(), "--since", "2026-12-14", "--until", "2026-12-13"}));
    EXPECT_EQ(backwards.finish().status, 2);
    EXPECT_EQ(backwards.err(),
              "dfut-cli: --since 2026-12-14 is not before --until 2026-12-13: no run can start in that period\n"
              "Try 'dfut-cli --help'.\n");
    const std::string missing = ports.path() + "/missing.db";
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--records", database.target(), "--since", "2026-13-01"},
          std::vector<std::string>{"--records", missing}}) {
        ChildProcess run(cli_start(ports, refused));
        EXPECT_EQ(run.finish().status, 2) << refused.back();
        EXPECT_EQ(run.out(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
