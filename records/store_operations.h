#pragma once

#include <string>
#include <vector>

#include "records/board_row.h"
#include "records/board_totals.h"

// Asked again and again during every wait on the database (a lock, a server
// that does not answer): true ends the wait, as failed, within 0.1 s.
using GiveUp = bool (*)();

// How a write ended. In doubt: the statement was sent but its answer given
// up on (a server that stopped answering), so the row may be in the database.
enum class WriteOutcome { WRITTEN, NOT_WRITTEN, IN_DOUBT };

// What a record database does, once for each kind (SQLite, PostgreSQL). Each
// call fails with a one-line reason in `error` when the database failed it.
// Every call is bounded in time: none waits longer than a few seconds
// without an answer, nor past `give_up`.
struct StoreOperations {
    const char* kind;  // "SQLite", "PostgreSQL": for messages
    // Connects; for writing it creates an SQLite file and makes the tables
    // when they are not there yet, for reading neither. `handle` is the
    // kind's own connection. `note`: something the person should know that
    // does not stop the writing (an SQLite file that cannot keep a
    // write-ahead log).
    bool (*open)(const std::string& target, bool for_writing, GiveUp give_up, void*& handle, std::string& note,
                 std::string& error);
    // Whether a row could be written now, without keeping one.
    bool (*check_writable)(void* handle, std::string& error);
    // Writes the row and commits it.
    WriteOutcome (*insert)(void* handle, const BoardRow& row, std::string& error);
    // Whether the last failure was another program's lock on the records:
    // the connection is good, and waits its turn.
    bool (*locked)(void* handle);
    bool (*totals)(void* handle, const RecordPeriod& period, std::vector<BoardTotals>& totals, std::string& error);
    void (*close)(void* handle);
};

extern const StoreOperations SQLITE_STORE;
extern const StoreOperations POSTGRES_STORE;

// Which kind a target names: a postgresql:// or postgres:// URL, else an SQLite file.
const StoreOperations& store_operations_for(const std::string& target);
