// The record in an SQLite file: nothing to set up, one file a station.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "records/board_schema.h"
#include "records/store_operations.h"

namespace {

constexpr SchemaTypes SQLITE_TYPES{"INTEGER PRIMARY KEY", "TEXT", "REAL", '?'};

// Several dfut-cli on one file wait for each other's commits this long; a
// lock held longer (a report tool, an sqlite3 shell) fails the write, which
// the writer tries again.
constexpr auto BUSY_WAIT = std::chrono::seconds(2);
constexpr auto BUSY_STEP = std::chrono::milliseconds(10);

struct SqliteConnection {
    sqlite3* db = nullptr;
    GiveUp give_up;
    std::chrono::steady_clock::time_point busy_since;
};

sqlite3* database(void* handle) { return static_cast<SqliteConnection*>(handle)->db; }

// SQLite's own busy timeout sleeps without looking up: this one ends the wait
// as soon as the writer gives up.
int wait_for_lock(void* handle, int tries) {
    SqliteConnection& connection = *static_cast<SqliteConnection*>(handle);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) connection.busy_since = now;
    if (connection.give_up() || now - connection.busy_since >= BUSY_WAIT) return 0;
    std::this_thread::sleep_for(BUSY_STEP);
    return 1;
}

bool failed(sqlite3* db, std::string& error) {
    error = sqlite3_errmsg(db);
    return false;
}

bool execute(sqlite3* db, const std::string& sql, std::string& error) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failed(db, error);
    }
    return true;
}

// One statement with text parameters; `on_row` sees each row of its result.
template <typename OnRow>
bool run(sqlite3* db, const std::string& sql, const std::vector<std::optional<std::string>>& values,
         std::string& error, OnRow on_row) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        return failed(db, error);
    }
    int number = 0;
    for (const std::optional<std::string>& value : values) {
        ++number;
        if (value) {
            sqlite3_bind_text(statement, number, value->c_str(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(statement, number);
        }
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        on_row(statement);
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) {
        return failed(db, error);
    }
    return true;
}

bool no_row(sqlite3_stmt*) { return true; }

int schema_version(sqlite3* db, std::string& error, bool& read) {
    int version = 0;
    read = run(db, SCHEMA_VERSION_QUERY, {}, error, [&](sqlite3_stmt* row) { version = sqlite3_column_int(row, 0); });
    return version;
}

// Makes the tables on first use and refuses tables of a newer shape. Tables
// already there are only read: taking the write lock for them would wait on
// every reader of a file without a write-ahead log.
bool prepare_schema(sqlite3* db, std::string& error) {
    int tables = 0;
    bool read = run(db,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                    "('dfut_schema_version', 'board_runs')",
                    {}, error, [&](sqlite3_stmt* row) { tables = sqlite3_column_int(row, 0); });
    if (!read) return false;
    if (tables == 2) {
        const int version = schema_version(db, error, read);
        if (!read || !schema_version_fits(version, error)) return false;
        if (version != 0) return true;
    }
    if (!execute(db, "BEGIN IMMEDIATE", error)) return false;
    bool ready = true;
    for (const std::string& statement : schema_statements(SQLITE_TYPES)) {
        ready = ready && execute(db, statement, error);
    }
    const int version = ready ? schema_version(db, error, ready) : 0;
    ready = ready && schema_version_fits(version, error) &&
            (version != 0 || execute(db, schema_version_insert(), error));
    if (!ready) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return execute(db, "COMMIT", error);
}

// A write-ahead log lets readers (a report, an sqlite3 shell) read while the
// station writes, and the station write while they read. It needs a folder
// where the log and its index can be made beside the file, and a moment
// without readers the first time; without it the file is written as before.
void use_write_ahead_log(sqlite3* db, const std::string& target, std::string& note) {
    std::string mode;
    std::string error;
    const bool asked = run(db, "PRAGMA journal_mode = WAL", {}, error, [&](sqlite3_stmt* row) {
        const unsigned char* text = sqlite3_column_text(row, 0);
        if (text != nullptr) mode = reinterpret_cast<const char*>(text);
    });
    if (asked && mode == "wal") return;
    note = "the SQLite file " + target + " is written without a write-ahead log (" +
           (asked ? "its folder does not allow one" : error) +
           "): anyone reading it holds up the station's rows while they read";
}

void close_sqlite(void* handle) {
    SqliteConnection* connection = static_cast<SqliteConnection*>(handle);
    sqlite3_close(connection->db);
    delete connection;
}

bool open_sqlite(const std::string& target, bool for_writing, GiveUp give_up, void*& handle, std::string& note,
                 std::string& error) {
    auto* connection = new SqliteConnection{nullptr, give_up, {}};
    const int flags = for_writing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    const int opened = sqlite3_open_v2(target.c_str(), &connection->db, flags, nullptr);
    if (opened != SQLITE_OK) {
        error = connection->db != nullptr ? sqlite3_errmsg(connection->db) : sqlite3_errstr(opened);
        close_sqlite(connection);
        return false;
    }
    sqlite3_busy_handler(connection->db, wait_for_lock, connection);
    if (for_writing) {
        use_write_ahead_log(connection->db, target, note);
        if (!prepare_schema(connection->db, error)) {
            close_sqlite(connection);
            return false;
        }
    }
    handle = connection;
    return true;
}

bool check_sqlite_writable(void* handle, std::string& error) {
    sqlite3* db = database(handle);
    // A file opened read-only answers reads; only a write tells.
    if (sqlite3_db_readonly(db, "main") == 1) {
        error = "the file cannot be written";
        return false;
    }
    if (!execute(db, "BEGIN IMMEDIATE", error)) return false;
    const bool written = run(db, "UPDATE dfut_schema_version SET version = version", {}, error, no_row);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return written;
}

// A failed statement is rolled back whole: never in doubt.
WriteOutcome insert_sqlite(void* handle, const BoardRow& row, std::string& error) {
    return run(database(handle), insert_statement(SQLITE_TYPES), row_values(row), error, no_row)
               ? WriteOutcome::WRITTEN
               : WriteOutcome::NOT_WRITTEN;
}

bool sqlite_locked(void* handle) {
    const int code = sqlite3_errcode(database(handle));
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool sqlite_totals(void* handle, const RecordPeriod& period, std::vector<BoardTotals>& totals, std::string& error) {
    std::vector<std::optional<std::string>> values;
    for (const std::string& bound : period_values(period)) values.emplace_back(bound);
    return run(database(handle), totals_statement(SQLITE_TYPES, period), values, error, [&](sqlite3_stmt* row) {
        BoardTotals line;
        line.image_name = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        line.slot = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        line.boards = sqlite3_column_int64(row, 2);
        line.completed = sqlite3_column_int64(row, 3);
        line.failed = line.boards - line.completed;
        line.mean_seconds = sqlite3_column_double(row, 4);
        line.not_started = sqlite3_column_int64(row, 5);
        totals.push_back(line);
    });
}

}  // namespace

const StoreOperations SQLITE_STORE{"SQLite",      open_sqlite,   check_sqlite_writable, insert_sqlite,
                                   sqlite_locked, sqlite_totals, close_sqlite};
