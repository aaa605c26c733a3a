/*
 * Wraps libpq's asynchronous calls so that every wait on the server is bounded: connect_postgres
 * polls the connection within ten seconds, and run_statement sends one statement and waits up to
 * the connection's answer limit. Each wait wakes at least every 100 ms to ask give_up. The libpq
 * table is loaded by the first connect_postgres and kept in pq, which every other function uses. A
 * statement ends WRITTEN, NOT_WRITTEN or IN_DOUBT, the last when its answer never came and the
 * server may have done the work.
 */
#include "records/postgres_connection.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/tcp_socket.h"
#include "records/libpq_library.h"

using Clock = std::chrono::steady_clock;

// db is owned and freed by close_postgres_connection; give_up is asked during every wait;
// answer_limit bounds each statement.
struct PostgresConnection {
    PGconn* db = nullptr;
    GiveUp give_up;
    Clock::duration answer_limit;
};

namespace {

constexpr auto CONNECT_LIMIT = std::chrono::seconds(10);
// How often a wait looks at give_up.
constexpr int LOOK_UP_MS = 100;

// Loaded by the first connection, before any other call can come.
const LibPq* pq = nullptr;

// libpq's message, on one line: its line breaks and the tab that indents
// its hints as one space.
std::string one_line(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\t') c = ' ';
        // Tabs and line breaks become spaces, a run of spaces keeps one, and leading spaces go, so
        // "ERROR:  x\n\tHINT" becomes "ERROR: x HINT".
        if (c != ' ' || (!line.empty() && line.back() != ' ')) line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string message_of(PGconn* db) { return one_line(pq->error_message(db)); }

enum class Waited { READY, GAVE_UP, TIMED_OUT };

// Until the connection's socket can be read (or written), the deadline
// passes or the caller gives up. The wait is the system's (tcp_socket.h); one
// that failed is left to libpq's next call, which tells why.
Waited wait_for_socket(const PostgresConnection& c, bool for_writing, Clock::time_point deadline) {
    for (;;) {
        if (c.give_up()) return Waited::GAVE_UP;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Waited::TIMED_OUT;
        // Each wait ends at the earlier of the deadline and 100 ms from now. With 250 ms left that
        // means waits of 100, 100 and 50 ms, with give_up asked before each.
        const Clock::time_point look_up =
            Clock::now() + std::chrono::milliseconds(std::min<long long>(left, LOOK_UP_MS));
        int error = 0;
        // Any outcome but NOT_IN_TIME, a failure included, returns READY, so that the next libpq
        // call reports the failure.
        if (wait_socket(pq->socket(c.db), for_writing, look_up, error) != SocketWait::NOT_IN_TIME) return Waited::READY;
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
    // A null cancel object means nothing can be asked. The thread takes the object and frees it,
    // and it is detached so the caller does not wait.
    PGcancel* cancel = pq->get_cancel(db);
    if (cancel == nullptr) return;
    std::thread([cancel] {
        char ignored[256];
        pq->cancel(cancel, ignored, sizeof ignored);
        pq->free_cancel(cancel);
    }).detach();
}

// The server's notices ("relation already exists, skipping") are not the person's business.
void ignore_notice(void*, const char*) {}

void take_notifications(PGconn* db, std::vector<std::string>& channels) {
    // Each queued notification's channel name is copied before libpq's memory is freed.
    while (PGnotify* notification = pq->notifies(db)) {
        channels.emplace_back(notification->relname);
        pq->freemem(notification);
    }
}

}  // namespace

PostgresConnection* connect_postgres(const std::string& target, const PostgresSettings& settings, GiveUp give_up,
                                     std::string& error) {
    // A failed load leaves pq null, so the next connection tries loading again.
    if (pq == nullptr && (pq = load_libpq(error)) == nullptr) {
        return nullptr;
    }
    auto* c = new PostgresConnection{nullptr, give_up, settings.answer_limit};
    // A URL's own settings, coming later, win over these. Keepalives find a
    // server whose host went away while a statement waits for its answer.
    const char* keywords[] = {"application_name", "keepalives", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", "options", "dbname", nullptr};
    // Values pair with keywords by position, and nullptr ends both lists. The 1 passed below lets
    // dbname carry a whole URL or connection string.
    const char* values[] = {"dfut-cli", "1", "5", "2", "3", "15000", settings.options.c_str(), target.c_str(),
                            nullptr};
    c->db = pq->connect_start_params(keywords, values, 1);
    if (c->db == nullptr) {
        delete c;
        error = "out of memory";
        return nullptr;
    }
    const Clock::time_point deadline = Clock::now() + CONNECT_LIMIT;
    // Starts as WRITING, so the first wait is for the socket to take writes; after that, each
    // poll's answer chooses the direction.
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    // All the polling shares one ten-second deadline.
    while (pq->status(c->db) != CONNECTION_BAD && polled != PGRES_POLLING_OK && polled != PGRES_POLLING_FAILED) {
        const Waited waited = wait_for_socket(*c, polled == PGRES_POLLING_WRITING, deadline);
        if (waited != Waited::READY) {
            error = wait_failure(waited, CONNECT_LIMIT);
            close_postgres_connection(c);
            return nullptr;
        }
        polled = pq->connect_poll(c->db);
    }
    // This check covers both a failed poll and a bad status, and reports libpq's own message.
    if (pq->status(c->db) != CONNECTION_OK) {
        error = message_of(c->db);
        close_postgres_connection(c);
        return nullptr;
    }
    // Notices are silenced only once the connection is up.
    pq->set_notice_processor(c->db, ignore_notice, nullptr);
    return c;
}

void close_postgres_connection(PostgresConnection* c) {
    if (c == nullptr) return;
    pq->finish(c->db);
    delete c;
}

WriteOutcome run_statement(PostgresConnection& c, const std::string& sql, const SqlValues& values, SqlRows* rows,
                           std::string& error) {
    std::vector<const char*> texts;
    // The pointers reach into values' strings, so values must outlive the send; an absent value is
    // sent as SQL NULL.
    for (const std::optional<std::string>& value : values) texts.push_back(value ? value->c_str() : nullptr);
    // Null types, lengths and formats send every parameter as text, and the final 0 asks for text
    // results.
    if (pq->send_query_params(c.db, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr,
                              nullptr, 0) == 0) {
        error = message_of(c.db);
        return WriteOutcome::NOT_WRITTEN;
    }
    // The answer limit counts from the moment the statement was sent.
    const Clock::time_point deadline = Clock::now() + c.answer_limit;
    while (pq->is_busy(c.db) != 0) {
        const Waited waited = wait_for_socket(c, false, deadline);
        if (waited != Waited::READY) {
            error = wait_failure(waited, c.answer_limit);
            // Once the statement is out, a timeout cannot tell whether it took effect, hence
            // IN_DOUBT; a cancel is asked for.
            cancel_statement(c.db);
            return WriteOutcome::IN_DOUBT;
        }
        // A failed read of the answer is in doubt for the same reason.
        if (pq->consume_input(c.db) == 0) {
            error = message_of(c.db);
            return WriteOutcome::IN_DOUBT;
        }
    }
    WriteOutcome outcome = WriteOutcome::WRITTEN;
    // Every result is taken until none is left, so that the connection is free for the next
    // statement. Only the first error is kept, and rows come from every successful result, with
    // each field as text.
    while (PGresult* result = pq->get_result(c.db)) {
        const ExecStatusType status = pq->result_status(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            for (int row = 0; rows != nullptr && row < pq->ntuples(result); ++row) {
                std::vector<std::string> fields;
                for (int field = 0; field < pq->nfields(result); ++field) {
                    fields.emplace_back(pq->getvalue(result, row, field));
                }
                rows->push_back(std::move(fields));
            }
        } else if (outcome == WriteOutcome::WRITTEN) {
            error = one_line(pq->result_error_message(result));
            outcome = WriteOutcome::NOT_WRITTEN;
        }
        pq->clear(result);
    }
    return outcome;
}

bool execute_statement(PostgresConnection& c, const std::string& sql, std::string& error) {
    // IN_DOUBT counts as a failure here, just as NOT_WRITTEN does.
    return run_statement(c, sql, {}, nullptr, error) == WriteOutcome::WRITTEN;
}

void roll_back(PostgresConnection& c) {
    std::string ignored;
    // Whether the rollback worked is not reported.
    execute_statement(c, "ROLLBACK", ignored);
}

bool read_number(PostgresConnection& c, const std::string& sql, const SqlValues& values, long long& number,
                 std::string& error) {
    SqlRows rows;
    if (run_statement(c, sql, values, &rows, error) != WriteOutcome::WRITTEN) return false;
    // The first field of the first row; no rows, or text that atoll cannot read, gives 0.
    number = rows.empty() || rows[0].empty() ? 0 : std::atoll(rows[0][0].c_str());
    return true;
}

bool wait_for_notifications(PostgresConnection& c, Clock::time_point deadline, std::vector<std::string>& channels,
                            std::string& error) {
    // Notifications already queued are taken without waiting.
    take_notifications(c.db, channels);
    while (channels.empty()) {
        // A deadline reached or a give-up ends the wait with true and possibly no channels; false
        // comes only when input cannot be read.
        if (wait_for_socket(c, false, deadline) != Waited::READY) return true;
        if (pq->consume_input(c.db) == 0) {
            error = message_of(c.db);
            return false;
        }
        take_notifications(c.db, channels);
    }
    return true;
}

// The new check applies to every wait that starts after this call.
void set_give_up(PostgresConnection& c, GiveUp give_up) { c.give_up = give_up; }
