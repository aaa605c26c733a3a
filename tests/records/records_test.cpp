// The record store on both kinds of database, each read back with the
// database's own client: sqlite3 for a file, psql for a server that the test
// starts itself.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/record_period.h"
#include "records/record_store.h"
#include "records/totals_reading.h"
#include "tests/records/record_databases.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_path.h"

namespace {

// Builds one station-7 row whose fields depend on the result: a "completed" row gets the device
// CRC, two written blocks and the adapter's serial and by-id path, while any other result instead
// gets exit status 3 and the resent counts 4, 3 and 1, leaving the completed-only fields unset so
// they read back empty.
BoardRow row(const std::string& slot, const std::string& result, const std::string& started_at) {
    BoardRow row;
    row.station = "station-7";
    row.slot = slot;
    row.device_path = "/dev/ttyUSB0";
    row.image_name = "app.hex";
    row.image_format = "hex";
    row.data_bytes = 1600;
    // Stored as a number, so both clients show 0x1234 as 4660.
    row.image_crc = 0x1234;
    row.result = result;
    if (result == "completed") {
        row.device_crc = 0x1234;
        row.blocks = 2;
        row.adapter_serial = "A1B2";
        row.adapter_by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2-if00-port0";
    } else {
        row.exit_status = 3;
        row.resent_no_reply = 4;
        row.resent_refused = 3;
        row.resent_unreadable = 1;
    }
    row.blocks_total = 2;
    row.started_at = started_at;
    row.seconds = 1.25;
    // An apostrophe, double quotes and a non-ASCII dash check that quoting and text encoding
    // survive the write and the client's read-back unchanged.
    row.message = "it's \"done\" — or not";
    row.tool_version = "1.0.0";
    return row;
}

// Each test runs once per entry in KINDS, making a fresh database through the entry's make.
class RecordStoreOn : public testing::TestWithParam<Kind> {};

// Three rows go in: two started on the 13th and one at exactly midnight starting the 14th, which
// is the edge case for the upper period bound.
TEST_P(RecordStoreOn, WritesRowsThatItsOwnClientReadsBackAndTotalsThem) {
    std::unique_ptr<Database> database = GetParam().make();
    RecordStore store;
    std::string error;
    ASSERT_TRUE(open_record_store(store, database->target(), error)) << error;
    EXPECT_TRUE(record_board(store, row("com33", "completed", "2026-12-13T08:30:00.250Z")));
    EXPECT_TRUE(record_board(store, row("com34", "gave_up", "2026-12-13T09:00:00.000Z")));
    EXPECT_TRUE(record_board(store, row("com33", "crc_failed", "2026-12-14T00:00:00.000Z")));
    EXPECT_TRUE(close_record_store(store).empty());

    // A fresh store writes schema version 1.
    EXPECT_EQ(database->query("SELECT version FROM dfut_schema_version"), "1\n");
    // Only the first two rows are compared; the gave_up row shows empty adapter_serial and
    // device_crc, blocks 0 and tries 1, and its start time is written out per kind because the
    // Kind only holds the first row's form (PostgreSQL drops the zero fraction).
    EXPECT_EQ(database->query("SELECT station, slot, adapter_serial, image_format, data_bytes, image_crc, device_crc, "
                              "result, exit_status, blocks, resent_no_reply, resent_refused, resent_unreadable, tries, "
                              "started_at, seconds, message FROM board_runs ORDER BY id LIMIT 2"),
              std::string("station-7|com33|A1B2|hex|1600|4660|4660|completed|0|2|0|0|0|1|") + GetParam().started_at +
                  "|1.25|it's \"done\" — or not\n"
                  "station-7|com34||hex|1600|4660||gave_up|3|0|4|3|1|1|" +
                  (GetParam().name == std::string("SQLite") ? "2026-12-13T09:00:00.000Z" : "2026-12-13 09:00:00+00") +
                  "|1.25|it's \"done\" — or not\n");

    // The 13th alone, then both days; reopening on an existing schema keeps its rows.
    ASSERT_TRUE(open_record_store(store, database->target(), error)) << error;
    // Reopening and closing at once, with nothing recorded, must leave the three rows intact for
    // the totals below.
    close_record_store(store);
    // An empty until means no upper bound; "2026-12-13" as an until bound ends the period at
    // 2026-12-14T00:00:00.000Z.
    for (const char* until : {"2026-12-13", ""}) {
        RecordPeriod period;
        ASSERT_TRUE(parse_period_bound("2026-12-13", false, period.since, error));
        // The until bound is parsed only when one is given, so period.until stays empty for the
        // open-ended pass.
        if (*until != '\0') {
            ASSERT_TRUE(parse_period_bound(until, true, period.until, error));
        }
        std::vector<BoardTotals> totals;
        ASSERT_TRUE(read_board_totals(database->target(), period, [] { return false; }, totals, error)) << error;
        // Totals come one per slot, com33 before com34, whichever pass is run.
        ASSERT_EQ(totals.size(), 2u) << until;
        EXPECT_EQ(totals[0].slot, "com33");
        // With until set, com33's crc_failed row at 2026-12-14T00:00 falls outside, so the bound
        // excludes its own instant: 1 board then 2, and 0 failed then 1.
        EXPECT_EQ(totals[0].boards, *until != '\0' ? 1 : 2) << until;
        EXPECT_EQ(totals[0].completed, 1);
        EXPECT_EQ(totals[0].failed, *until != '\0' ? 0 : 1) << until;
        // Every row took 1.25 s, so the mean is 1.25 whichever rows are counted.
        EXPECT_DOUBLE_EQ(totals[0].mean_seconds, 1.25);
        EXPECT_EQ(totals[1].slot, "com34");
        EXPECT_EQ(totals[1].failed, 1);
    }
}

// While the database is away, record_board returns false but keeps the rows; the first write after
// it is back succeeds only if the kept com2 and com3 go in before com4.
TEST_P(RecordStoreOn, KeepsRowsWhileTheDatabaseIsAwayAndWritesThemInOrderOnceItIsBack) {
    std::unique_ptr<Database> database = GetParam().make();
    RecordStore store;
    std::string error;
    ASSERT_TRUE(open_record_store(store, database->target(), error)) << error;
    EXPECT_TRUE(record_board(store, row("com1", "completed", "2026-12-13T08:00:00.000Z")));
    database->go_away();
    EXPECT_FALSE(record_board(store, row("com2", "completed", "2026-12-13T08:01:00.000Z")));
    EXPECT_FALSE(record_board(store, row("com3", "gave_up", "2026-12-13T08:02:00.000Z")));
    // A failed write leaves its reason in last_error, which the next successful write clears.
    EXPECT_FALSE(store.last_error.empty());
    database->come_back();
    EXPECT_TRUE(record_board(store, row("com4", "completed", "2026-12-13T08:03:00.000Z")));
    EXPECT_TRUE(store.last_error.empty());
    database->go_away();
    EXPECT_FALSE(record_board(store, row("com5", "completed", "2026-12-13T08:04:00.000Z")));
    // Closing while away hands back the rows still unwritten, here only com5, rather than dropping
    // them.
    const std::vector<BoardRow> kept = close_record_store(store);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].slot, "com5");
    database->come_back();
    // The ids show the kept rows were written in the order they were recorded, and com5 is absent.
    EXPECT_EQ(database->query("SELECT slot FROM board_runs ORDER BY id"), "com1\ncom2\ncom3\ncom4\n");
}

// Tables a later dfut-cli made are refused, whether this one finds them
// whole (only read) or has to make one of them.
TEST_P(RecordStoreOn, RefusesTablesOfANewerShape) {
    // The schema is made by this store, then its version is raised to 2 through the database's own
    // client.
    std::unique_ptr<Database> database = GetParam().make();
    RecordStore made;
    std::string error;
    ASSERT_TRUE(open_record_store(made, database->target(), error)) << error;
    close_record_store(made);
    database->query("UPDATE dfut_schema_version SET version = 2");
    // The first pass leaves every table in place; the second drops board_runs, so opening would
    // have to make it.
    for (const char* missing : {"", "DROP TABLE board_runs"}) {
        // An empty entry runs a harmless SELECT 1, so that both passes call query.
        database->query(missing[0] == '\0' ? "SELECT 1" : missing);
        RecordStore store;
        EXPECT_FALSE(open_record_store(store, database->target(), error)) << missing;
        // Both passes must give the same refusal naming the version found.
        EXPECT_EQ(error, "its tables are of a later dfut-cli (schema version 2)") << missing;
    }
    // Nothing was added to the newer tables.
    EXPECT_EQ(database->query("SELECT COUNT(*), MAX(version) FROM dfut_schema_version"), "1|2\n");
}

// Test names end in the kind's name, such as SQLite or PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Kinds, RecordStoreOn, testing::ValuesIn(KINDS),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Opening must fail for a file in a folder that does not exist and for a server socket folder with
// nothing listening, and closing must then return no kept rows.
TEST(RecordStore, RefusesADatabaseItCannotWriteBeforeAnyRow) {
    const std::string folder = temp_path("refused");
    std::filesystem::create_directories(folder);
    struct Case {
        std::string target;
        std::string reason;
    };
    // Each reason is a substring of the error; for PostgreSQL the message names the socket path it
    // tried.
    const Case cases[] = {
        {folder + "/no/such/folder/boards.db", "unable to open database file"},
        {"postgresql://postgres@/postgres?host=" + folder, "/.s.PGSQL.5432"},  // no server there
    };
    for (const Case& refused : cases) {
        RecordStore store;
        std::string error;
        EXPECT_FALSE(open_record_store(store, refused.target, error)) << refused.target;
        EXPECT_NE(error.find(refused.reason), std::string::npos) << error;
        EXPECT_TRUE(close_record_store(store).empty());
    }
    std::filesystem::remove_all(folder);
}

// An until bound moves to the end of the unit it names (day, minute or second), offsets are
// converted to UTC, and every bound is written with milliseconds and a Z.
TEST(RecordPeriod, TakesADayOrAMomentAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool until;
        const char* bound;  // null: refused
    };
    const Case cases[] = {
        {"2026-12-13", false, "2026-12-13T00:00:00.000Z"},
        {"2026-12-13", true, "2026-12-14T00:00:00.000Z"},
        {"2026-12-31", true, "2027-01-01T00:00:00.000Z"},
        // --until takes in the minute or the second it names.
        {"2026-12-13T08:30", true, "2026-12-13T08:31:00.000Z"},
        {"2026-12-13T08:30", false, "2026-12-13T08:30:00.000Z"},
        {"2026-12-13 08:30:15", false, "2026-12-13T08:30:15.000Z"},
        {"2026-12-13T08:30:15Z", true, "2026-12-13T08:30:16.000Z"},
        // An offset is applied.
        {"2026-12-13T11:05+05:00", false, "2026-12-13T06:05:00.000Z"},
        {"2026-12-13T01:05:30-02:30", false, "2026-12-13T03:35:30.000Z"},
        // The last day there is bounds nothing; stored text would sort the
        // year 10000 below 2026.
        {"9999-12-31", true, ""},
        {"9999-12-31", false, "9999-12-31T00:00:00.000Z"},
        // Past 2038, where a 32-bit time_t ends; leap days.
        {"2038-01-19T03:14:08Z", false, "2038-01-19T03:14:08.000Z"},
        {"2040-02-29", true, "2040-03-01T00:00:00.000Z"},
        {"2000-02-29", false, "2000-02-29T00:00:00.000Z"},
        {"1969-12-31T23:59:59", false, "1969-12-31T23:59:59.000Z"},
        {"2026-02-30", false, nullptr},
        {"2027-02-29", false, nullptr},
        {"2100-02-29", false, nullptr},
        {"2026-12-00", false, nullptr},
        {"2026-00-13", false, nullptr},
        {"2026-12-13T25:00", false, nullptr},
        {"13.12.2026", false, nullptr},
        {"2026-12-13x", false, nullptr},
        {"2026-12-13T11:05xyz", false, nullptr},
        {"2026-12-13T11:05:00xyz", false, nullptr},
        {"2026-12-13T11:05+5", false, nullptr},
        {"2026-12-13T", false, nullptr},
        {"+2026-12-13", false, nullptr},
        {"2026-1-13", false, nullptr},
        {"yesterday", false, nullptr},
    };
    // The return value must match whether a bound is expected, and the bound is compared only on
    // success.
    for (const Case& tried : cases) {
        std::string bound;
        std::string error;
        EXPECT_EQ(parse_period_bound(tried.text, tried.until, bound, error), tried.bound != nullptr) << tried.text;
        if (tried.bound != nullptr) {
            EXPECT_EQ(bound, tried.bound) << tried.text;
        }
    }
    // The fraction .9996 rounds to the nearest millisecond and carries into the seconds, giving
    // 08:00:01.000 rather than a four-digit fraction.
    EXPECT_EQ(utc_timestamp(1797148800.9996), "2026-12-13T08:00:01.000Z");
    // A quarter second is kept as .250, and a time past the 32-bit time_t limit still converts.
    EXPECT_EQ(utc_timestamp(2524608000.25), "2050-01-01T00:00:00.250Z");
}

}  // namespace
