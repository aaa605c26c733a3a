#pragma once

// One connection to a PostgreSQL server, over libpq's asynchronous calls:
// every wait on the server is dfut-cli's own (poll), bounded in time and
// given up on request, so that a server that stops answering (frozen, its
// host crashed, the network cut) costs a statement, never the program.
// Shared by the record store and the campaigns' queue.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "records/store_operations.h"

struct PostgresConnection;

// A statement's parameters as text; none for NULL.
using SqlValues = std::vector<std::optional<std::string>>;
// A result's rows, each field as text; NULL as an empty text.
using SqlRows = std::vector<std::vector<std::string>>;

struct PostgresSettings {
    // Server settings for the session, as libpq's "options" ("-c name=value ...").
    std::string options;
    // Past this long without an answer the server is taken for gone.
    std::chrono::seconds answer_limit;
};

// Connects within 10 s, or fails with libpq's reason (or because `give_up`
// said so). Null on failure.
PostgresConnection* connect_postgres(const std::string& target, const PostgresSettings& settings, GiveUp give_up,
                                     std::string& error);

void close_postgres_connection(PostgresConnection* connection);

// Runs one statement (with numbered text parameters) and collects its rows
// into `rows` when given. Sent and not answered (given up, timed out, the
// connection lost) makes it IN_DOUBT: a write may have been done.
WriteOutcome run_statement(PostgresConnection& connection, const std::string& sql, const SqlValues& values,
                           SqlRows* rows, std::string& error);

// run_statement without parameters or rows; whether it was done.
bool execute_statement(PostgresConnection& connection, const std::string& sql, std::string& error);

// A ROLLBACK whose failure is of no interest: the transaction goes either way.
void roll_back(PostgresConnection& connection);

// The first field of the first row, as a number (0 for none).
bool read_number(PostgresConnection& connection, const std::string& sql, const SqlValues& values, long long& number,
                 std::string& error);

// Waits until a notification (LISTEN) comes, the deadline passes or the
// connection's `give_up` says so; the channels of those that came, in order.
// False, with the reason, when the connection was lost.
bool wait_for_notifications(PostgresConnection& connection, std::chrono::steady_clock::time_point deadline,
                            std::vector<std::string>& channels, std::string& error);

// Changes what ends the connection's waits (e.g. a last bounded write as the program ends).
void set_give_up(PostgresConnection& connection, GiveUp give_up);
