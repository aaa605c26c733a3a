// The record in an SQLite file: nothing to set up, one file a station.
#include <sqlite3.h>

#include "records/board_schema.h"
#include "records/store_operations.h"

namespace {

constexpr SchemaTypes SQLITE_TYPES{"INTEGER PRIMARY KEY", "TEXT", "REAL", '?'};

// Several dfut-cli on one file wait for each other's commits this long.
constexpr int BUSY_WAIT_MS = 5000;

sqlite3* database(void* handle) { return static_cast<sqlite3*>(handle); }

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

// Makes the tables on first use and refuses tables of a newer shape.
bool prepare_schema(sqlite3* db, std::string& error) {
    if (!execute(db, "BEGIN IMMEDIATE", error)) return false;
    bool ready = true;
    for (const std::string& statement : schema_statements(SQLITE_TYPES)) {
        ready = ready && execute(db, statement, error);
    }
    int version = 0;
    ready = ready && run(db, "SELECT COALESCE(MAX(version), 0) FROM dfut_schema_version", {}, error,
                         [&](sqlite3_stmt* row) { version = sqlite3_column_int(row, 0); });
    if (ready && version == 0) {
        ready = run(db, "INSERT INTO dfut_schema_version (version) VALUES (" + std::to_string(BOARD_SCHEMA_VERSION) +
                            ")",
                    {}, error, no_row);
    } else if (ready && version > BOARD_SCHEMA_VERSION) {
        error = "its tables are of a later dfut-cli (schema version " + std::to_string(version) + ")";
        ready = false;
    }
    if (!ready) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return execute(db, "COMMIT", error);
}

bool open_sqlite(const std::string& target, bool for_writing, void*& handle, std::string& error) {
    sqlite3* db = nullptr;
    const int flags = for_writing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    const int opened = sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
    if (opened != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, BUSY_WAIT_MS);
    if (for_writing && !prepare_schema(db, error)) {
        sqlite3_close(db);
        return false;
    }
    handle = db;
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

bool insert_sqlite(void* handle, const BoardRow& row, std::string& error) {
    return run(database(handle), insert_statement(SQLITE_TYPES), row_values(row), error, no_row);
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
        totals.push_back(line);
    });
}

void close_sqlite(void* handle) { sqlite3_close(database(handle)); }

}  // namespace

const StoreOperations SQLITE_STORE{"SQLite", open_sqlite, check_sqlite_writable, insert_sqlite, sqlite_totals,
                                   close_sqlite};
