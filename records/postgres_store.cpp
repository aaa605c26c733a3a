// The record in a PostgreSQL database: many stations' rows in one place.
#include <cstdlib>

#include "records/board_schema.h"
#include "records/libpq_library.h"
#include "records/store_operations.h"

namespace {

constexpr SchemaTypes POSTGRES_TYPES{"BIGSERIAL PRIMARY KEY", "TIMESTAMPTZ", "DOUBLE PRECISION", '$'};

// Any number: the stations that make the tables at the same moment take turns.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(7262011)";

PGconn* connection(void* handle) { return static_cast<PGconn*>(handle); }

// Loaded by the first open, before any other call can come.
const LibPq* pq = nullptr;

// libpq's message, on one line.
std::string message_of(PGconn* db) {
    std::string text = pq->error_message(db);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

// One statement with text parameters; `on_result` sees its result.
template <typename OnResult>
bool run(PGconn* db, const std::string& sql, const std::vector<std::optional<std::string>>& values,
         std::string& error, OnResult on_result) {
    std::vector<const char*> texts;
    for (const std::optional<std::string>& value : values) texts.push_back(value ? value->c_str() : nullptr);
    PGresult* result = pq->exec_params(db, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr,
                                    nullptr, 0);
    const ExecStatusType status = pq->result_status(result);
    const bool done = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (done) {
        on_result(result);
    } else {
        error = message_of(db);
    }
    pq->clear(result);
    return done;
}

bool execute(PGconn* db, const std::string& sql, std::string& error) {
    return run(db, sql, {}, error, [](PGresult*) {});
}

void roll_back(PGconn* db) {
    std::string ignored;
    execute(db, "ROLLBACK", ignored);
}

// Makes the tables on first use and refuses tables of a newer shape.
bool prepare_schema(PGconn* db, std::string& error) {
    if (!execute(db, "BEGIN", error)) return false;
    bool ready = execute(db, SCHEMA_LOCK, error);
    for (const std::string& statement : schema_statements(POSTGRES_TYPES)) {
        ready = ready && execute(db, statement, error);
    }
    int version = 0;
    ready = ready && run(db, "SELECT COALESCE(MAX(version), 0) FROM dfut_schema_version", {}, error,
                         [&](PGresult* result) { version = std::atoi(pq->getvalue(result, 0, 0)); });
    if (ready && version == 0) {
        ready = execute(db, "INSERT INTO dfut_schema_version (version) VALUES (" +
                                std::to_string(BOARD_SCHEMA_VERSION) + ")",
                        error);
    } else if (ready && version > BOARD_SCHEMA_VERSION) {
        error = "its tables are of a later dfut-cli (schema version " + std::to_string(version) + ")";
        ready = false;
    }
    if (!ready) {
        roll_back(db);
        return false;
    }
    return execute(db, "COMMIT", error);
}

// The server's notices ("relation already exists, skipping") are not the person's business.
void ignore_notice(void*, const char*) {}

bool open_postgres(const std::string& target, bool for_writing, void*& handle, std::string& error) {
    if (pq == nullptr && (pq = load_libpq(error)) == nullptr) {
        return false;
    }
    // A URL's own connect_timeout, coming later, wins over this one: a server
    // that does not answer is given up on rather than waited for without end.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "dfut-cli", target.c_str(), nullptr};
    PGconn* db = pq->connectdb_params(keywords, values, 1);
    if (pq->status(db) != CONNECTION_OK) {
        error = message_of(db);
        pq->finish(db);
        return false;
    }
    pq->set_notice_processor(db, ignore_notice, nullptr);
    if (for_writing && !prepare_schema(db, error)) {
        pq->finish(db);
        return false;
    }
    handle = db;
    return true;
}

bool check_postgres_writable(void* handle, std::string& error) {
    PGconn* db = connection(handle);
    if (!execute(db, "BEGIN", error)) return false;
    // Written and taken back: a role that may read but not write is found now.
    BoardRow probe;
    probe.started_at = "1970-01-01T00:00:00.000Z";
    const bool written = run(db, insert_statement(POSTGRES_TYPES), row_values(probe), error, [](PGresult*) {});
    roll_back(db);
    return written;
}

bool insert_postgres(void* handle, const BoardRow& row, std::string& error) {
    return run(connection(handle), insert_statement(POSTGRES_TYPES), row_values(row), error, [](PGresult*) {});
}

bool postgres_totals(void* handle, const RecordPeriod& period, std::vector<BoardTotals>& totals,
                     std::string& error) {
    std::vector<std::optional<std::string>> values;
    for (const std::string& bound : period_values(period)) values.emplace_back(bound);
    return run(connection(handle), totals_statement(POSTGRES_TYPES, period), values, error, [&](PGresult* result) {
        for (int row = 0; row < pq->ntuples(result); ++row) {
            BoardTotals line;
            line.image_name = pq->getvalue(result, row, 0);
            line.slot = pq->getvalue(result, row, 1);
            line.boards = std::atoll(pq->getvalue(result, row, 2));
            line.completed = std::atoll(pq->getvalue(result, row, 3));
            line.failed = line.boards - line.completed;
            line.mean_seconds = std::atof(pq->getvalue(result, row, 4));
            totals.push_back(line);
        }
    });
}

void close_postgres(void* handle) { pq->finish(connection(handle)); }

}  // namespace

const StoreOperations POSTGRES_STORE{"PostgreSQL", open_postgres, check_postgres_writable, insert_postgres,
                                     postgres_totals, close_postgres};
