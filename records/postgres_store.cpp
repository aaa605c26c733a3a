// The record in a PostgreSQL database: many stations' rows in one place,
// over a connection whose every wait is bounded and given up on request
// (postgres_connection.h): a server that stops answering costs a write,
// never the station.
#include <chrono>
#include <cstdlib>

#include "records/board_schema.h"
#include "records/postgres_board_tables.h"
#include "records/postgres_connection.h"
#include "records/store_operations.h"

namespace {

constexpr SchemaTypes POSTGRES_TYPES{"BIGSERIAL PRIMARY KEY", "TIMESTAMPTZ", "DOUBLE PRECISION", '$'};

// Any number: the stations that make the tables at the same moment take turns.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(7262011)";

// A row's statement is ended by the server itself after 10 s (a lock held
// elsewhere): then it is surely not written. Past 15 s without an answer the
// server is taken for gone, and the row for in doubt.
constexpr const char* WRITING_SETTINGS = "-c statement_timeout=10000";
constexpr auto WRITE_ANSWER_LIMIT = std::chrono::seconds(15);
// Totals over a long period may take a while to add up.
constexpr auto READ_ANSWER_LIMIT = std::chrono::seconds(120);

PostgresConnection& connection(void* handle) { return *static_cast<PostgresConnection*>(handle); }

bool execute(PostgresConnection& c, const std::string& sql, std::string& error) {
    return execute_statement(c, sql, error);
}

bool read_number(PostgresConnection& c, const char* sql, int& number, std::string& error) {
    long long value = 0;
    if (!read_number(c, sql, {}, value, error)) return false;
    number = static_cast<int>(value);
    return true;
}

}  // namespace

bool prepare_board_tables(PostgresConnection& c, std::string& error) {
    int tables = 0;
    if (!read_number(c,
                     "SELECT (to_regclass('dfut_schema_version') IS NOT NULL)::int + "
                     "(to_regclass('board_runs') IS NOT NULL)::int",
                     tables, error)) {
        return false;
    }
    int version = 0;
    if (tables == 2) {
        if (!read_number(c, SCHEMA_VERSION_QUERY, version, error) || !schema_version_fits(version, error)) {
            return false;
        }
        if (version != 0) return true;
    }
    if (!execute(c, "BEGIN", error)) return false;
    bool ready = execute(c, SCHEMA_LOCK, error);
    for (const std::string& statement : schema_statements(POSTGRES_TYPES)) {
        ready = ready && execute(c, statement, error);
    }
    ready = ready && read_number(c, SCHEMA_VERSION_QUERY, version, error) && schema_version_fits(version, error) &&
            (version != 0 || execute(c, schema_version_insert(), error));
    if (!ready) {
        roll_back(c);
        return false;
    }
    return execute(c, "COMMIT", error);
}

std::string postgres_board_insert() { return insert_statement(POSTGRES_TYPES); }

namespace {

void close_postgres(void* handle) { close_postgres_connection(static_cast<PostgresConnection*>(handle)); }

bool open_postgres(const std::string& target, bool for_writing, GiveUp give_up, void*& handle, std::string&,
                   std::string& error) {
    const PostgresSettings settings{for_writing ? WRITING_SETTINGS : "",
                                    for_writing ? WRITE_ANSWER_LIMIT : READ_ANSWER_LIMIT};
    PostgresConnection* c = connect_postgres(target, settings, give_up, error);
    if (c == nullptr) return false;
    if (for_writing && !prepare_board_tables(*c, error)) {
        close_postgres_connection(c);
        return false;
    }
    handle = c;
    return true;
}

bool check_postgres_writable(void* handle, std::string& error) {
    PostgresConnection& c = connection(handle);
    if (!execute(c, "BEGIN", error)) return false;
    // Written and taken back: a role that may read but not write is found now.
    BoardRow probe;
    probe.started_at = "1970-01-01T00:00:00.000Z";
    const bool written =
        run_statement(c, insert_statement(POSTGRES_TYPES), row_values(probe), nullptr, error) == WriteOutcome::WRITTEN;
    roll_back(c);
    return written;
}

WriteOutcome insert_postgres(void* handle, const BoardRow& row, std::string& error) {
    return run_statement(connection(handle), insert_statement(POSTGRES_TYPES), row_values(row), nullptr, error);
}

// Waits for locks end with the server's statement limit: never "locked".
bool postgres_locked(void*) { return false; }

bool postgres_totals(void* handle, const RecordPeriod& period, std::vector<BoardTotals>& totals,
                     std::string& error) {
    SqlValues values;
    for (const std::string& bound : period_values(period)) values.emplace_back(bound);
    SqlRows rows;
    if (run_statement(connection(handle), totals_statement(POSTGRES_TYPES, period), values, &rows, error) !=
        WriteOutcome::WRITTEN) {
        return false;
    }
    for (const std::vector<std::string>& row : rows) {
        BoardTotals line;
        line.image_name = row[0];
        line.slot = row[1];
        line.boards = std::atoll(row[2].c_str());
        line.completed = std::atoll(row[3].c_str());
        line.failed = line.boards - line.completed;
        line.mean_seconds = std::atof(row[4].c_str());
        line.not_started = std::atoll(row[5].c_str());
        totals.push_back(line);
    }
    return true;
}

}  // namespace

const StoreOperations POSTGRES_STORE{"PostgreSQL",    open_postgres,   check_postgres_writable, insert_postgres,
                                     postgres_locked, postgres_totals, close_postgres};
