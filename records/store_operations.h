#pragma once

#include <string>
#include <vector>

#include "records/board_row.h"
#include "records/board_totals.h"

// What a record database does, once for each kind (SQLite, PostgreSQL). Each
// call is false with a one-line reason in `error` when the database failed it.
struct StoreOperations {
    const char* kind;  // "SQLite", "PostgreSQL": for messages
    // Connects; for writing it creates an SQLite file and makes the schema
    // when it is not there yet, for reading neither. `handle` is the kind's
    // own connection.
    bool (*open)(const std::string& target, bool for_writing, void*& handle, std::string& error);
    // Whether a row could be written now, without keeping one.
    bool (*check_writable)(void* handle, std::string& error);
    // Writes the row and commits it.
    bool (*insert)(void* handle, const BoardRow& row, std::string& error);
    bool (*totals)(void* handle, const RecordPeriod& period, std::vector<BoardTotals>& totals, std::string& error);
    void (*close)(void* handle);
};

extern const StoreOperations SQLITE_STORE;
extern const StoreOperations POSTGRES_STORE;

// Which kind a target names: a postgresql:// or postgres:// URL, else an SQLite file.
const StoreOperations& store_operations_for(const std::string& target);
