// The record in a PostgreSQL database: many stations' rows in one place.
// Every wait on the server is dfut-cli's own (libpq's asynchronous calls and
// poll), bounded in time and given up on request: a server that stops
// answering (frozen, its host crashed, the network cut) costs a write, never
// the station.
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "records/board_schema.h"
#include "records/libpq_library.h"
#include "records/store_operations.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr SchemaTypes POSTGRES_TYPES{"BIGSERIAL PRIMARY KEY", "TIMESTAMPTZ", "DOUBLE PRECISION", '$'};

// Any number: the stations that make the tables at the same moment take turns.
constexpr const char* SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(7262011)";

constexpr auto CONNECT_LIMIT = std::chrono::seconds(10);
// A row's statement is ended by the server itself after 10 s (a lock held
// elsewhere): then it is surely not written. Past 15 s without an answer the
// server is taken for gone, and the row for in doubt.
constexpr const char* WRITING_SETTINGS = "-c statement_timeout=10000";
constexpr auto WRITE_ANSWER_LIMIT = std::chrono::seconds(15);
// Totals over a long period may take a while to add up.
constexpr auto READ_ANSWER_LIMIT = std::chrono::seconds(120);
// How often a wait looks at give_up.
constexpr int LOOK_UP_MS = 100;

// Loaded by the first open, before any other call can come.
const LibPq* pq = nullptr;

struct PostgresConnection {
    PGconn* db = nullptr;
    GiveUp give_up;
    Clock::duration answer_limit;
};

PostgresConnection& connection(void* handle) { return *static_cast<PostgresConnection*>(handle); }

// libpq's message, on one line: its line breaks and the tab that indents
// its hints as one space.
std::string one_line(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\t') c = ' ';
        if (c != ' ' || (!line.empty() && line.back() != ' ')) line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string message_of(PGconn* db) { return one_line(pq->error_message(db)); }

enum class Waited { READY, GAVE_UP, TIMED_OUT };

// Until the connection's socket can be read (or written), the deadline
// passes or the caller gives up.
Waited wait_for_socket(const PostgresConnection& c, bool for_writing, Clock::time_point deadline) {
    for (;;) {
        if (c.give_up()) return Waited::GAVE_UP;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Waited::TIMED_OUT;
        pollfd socket{pq->socket(c.db), static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
        const int ready = poll(&socket, 1, static_cast<int>(std::min<long long>(left, LOOK_UP_MS)));
        if (ready > 0) return Waited::READY;
    }
}

std::string wait_failure(Waited waited, Clock::duration limit) {
    if (waited == Waited::GAVE_UP) return "given up as the program ends";
    return "the server did not answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

// The server is asked to stop the statement; its answer is not waited for (a
// frozen server never gives one), so the asking goes on beside the program.
void cancel_statement(PGconn* db) {
    PGcancel* cancel = pq->get_cancel(db);
    if (cancel == nullptr) return;
    std::thread([cancel] {
        char ignored[256];
        pq->cancel(cancel, ignored, sizeof ignored);
        pq->free_cancel(cancel);
    }).detach();
}

// One statement with text parameters; `on_result` sees its result. Sent and
// not answered (given up, timed out, the connection lost) makes it IN_DOUBT:
// a write may have been done.
template <typename OnResult>
WriteOutcome run(PostgresConnection& c, const std::string& sql, const std::vector<std::optional<std::string>>& values,
                 std::string& error, OnResult on_result) {
    std::vector<const char*> texts;
    for (const std::optional<std::string>& value : values) texts.push_back(value ? value->c_str() : nullptr);
    if (pq->send_query_params(c.db, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr,
                              nullptr, 0) == 0) {
        error = message_of(c.db);
        return WriteOutcome::NOT_WRITTEN;
    }
    const Clock::time_point deadline = Clock::now() + c.answer_limit;
    while (pq->is_busy(c.db) != 0) {
        const Waited waited = wait_for_socket(c, false, deadline);
        if (waited != Waited::READY) {
            error = wait_failure(waited, c.answer_limit);
            cancel_statement(c.db);
            return WriteOutcome::IN_DOUBT;
        }
        if (pq->consume_input(c.db) == 0) {
            error = message_of(c.db);
            return WriteOutcome::IN_DOUBT;
        }
    }
    WriteOutcome outcome = WriteOutcome::WRITTEN;
    while (PGresult* result = pq->get_result(c.db)) {
        const ExecStatusType status = pq->result_status(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            on_result(result);
        } else if (outcome == WriteOutcome::WRITTEN) {
            error = one_line(pq->result_error_message(result));
            outcome = WriteOutcome::NOT_WRITTEN;
        }
        pq->clear(result);
    }
    return outcome;
}

bool execute(PostgresConnection& c, const std::string& sql, std::string& error) {
    return run(c, sql, {}, error, [](PGresult*) {}) == WriteOutcome::WRITTEN;
}

int first_number(PGresult* result) { return std::atoi(pq->getvalue(result, 0, 0)); }

void roll_back(PostgresConnection& c) {
    std::string ignored;
    execute(c, "ROLLBACK", ignored);
}

bool read_number(PostgresConnection& c, const char* sql, int& number, std::string& error) {
    return run(c, sql, {}, error, [&](PGresult* result) { number = first_number(result); }) == WriteOutcome::WRITTEN;
}

// Makes the tables on first use and refuses tables of a newer shape. Tables
// already there are only read, so a user that may only insert rows into
// tables made beforehand is enough.
bool prepare_schema(PostgresConnection& c, std::string& error) {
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

// The server's notices ("relation already exists, skipping") are not the person's business.
void ignore_notice(void*, const char*) {}

void close_postgres(void* handle) {
    PostgresConnection* c = static_cast<PostgresConnection*>(handle);
    pq->finish(c->db);
    delete c;
}

bool connect_to_server(PostgresConnection& c, const std::string& target, bool for_writing, std::string& error) {
    // A URL's own settings, coming later, win over these. Keepalives find a
    // server whose host went away while a row waits for its answer.
    const char* keywords[] = {"application_name", "keepalives", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", "options", "dbname", nullptr};
    const char* values[] = {"dfut-cli", "1", "5", "2", "3", "15000", for_writing ? WRITING_SETTINGS : "",
                            target.c_str(), nullptr};
    c.db = pq->connect_start_params(keywords, values, 1);
    if (c.db == nullptr) {
        error = "out of memory";
        return false;
    }
    const Clock::time_point deadline = Clock::now() + CONNECT_LIMIT;
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    while (pq->status(c.db) != CONNECTION_BAD && polled != PGRES_POLLING_OK && polled != PGRES_POLLING_FAILED) {
        const Waited waited = wait_for_socket(c, polled == PGRES_POLLING_WRITING, deadline);
        if (waited != Waited::READY) {
            error = wait_failure(waited, CONNECT_LIMIT);
            return false;
        }
        polled = pq->connect_poll(c.db);
    }
    if (pq->status(c.db) != CONNECTION_OK) {
        error = message_of(c.db);
        return false;
    }
    return true;
}

bool open_postgres(const std::string& target, bool for_writing, GiveUp give_up, void*& handle, std::string&,
                   std::string& error) {
    if (pq == nullptr && (pq = load_libpq(error)) == nullptr) {
        return false;
    }
    auto* c = new PostgresConnection{nullptr, give_up, for_writing ? WRITE_ANSWER_LIMIT : READ_ANSWER_LIMIT};
    if (!connect_to_server(*c, target, for_writing, error)) {
        close_postgres(c);
        return false;
    }
    pq->set_notice_processor(c->db, ignore_notice, nullptr);
    if (for_writing && !prepare_schema(*c, error)) {
        close_postgres(c);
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
        run(c, insert_statement(POSTGRES_TYPES), row_values(probe), error, [](PGresult*) {}) == WriteOutcome::WRITTEN;
    roll_back(c);
    return written;
}

WriteOutcome insert_postgres(void* handle, const BoardRow& row, std::string& error) {
    return run(connection(handle), insert_statement(POSTGRES_TYPES), row_values(row), error, [](PGresult*) {});
}

// Waits for locks end with the server's statement limit: never "locked".
bool postgres_locked(void*) { return false; }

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
                   line.not_started = std::atoll(pq->getvalue(result, row, 5));
                   totals.push_back(line);
               }
           }) == WriteOutcome::WRITTEN;
}

}  // namespace

const StoreOperations POSTGRES_STORE{"PostgreSQL",    open_postgres,   check_postgres_writable, insert_postgres,
                                     postgres_locked, postgres_totals, close_postgres};
