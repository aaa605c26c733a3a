#pragma once

#include <deque>
#include <string>
#include <vector>

#include "records/board_row.h"
#include "records/store_operations.h"

// Where a run's rows go. A row that cannot be written (the database went
// away) is kept, in order, and written with the next row once the database
// is back; what is still kept at the end is the caller's to hand out.
struct RecordStore {
    const StoreOperations* operations = nullptr;
    std::string target;
    void* handle = nullptr;  // null while not connected
    std::deque<BoardRow> unwritten;
    std::string last_error;  // why the last write failed; empty when it did not
};

// Connects, makes the schema on first use and checks that a row can be
// written. False, with the reason, when any of that fails: then no board
// should be run.
bool open_record_store(RecordStore& store, const std::string& target, std::string& error);

// Keeps the row, then writes every kept row, oldest first, each committed on
// its own, reconnecting when the connection was lost. True when none is kept
// afterwards.
bool record_board(RecordStore& store, const BoardRow& row);

// Writes the kept rows again, oldest first, reconnecting first. True when
// none is kept afterwards.
bool write_kept_rows(RecordStore& store);

// Disconnects; returns the rows that were never written.
std::vector<BoardRow> close_record_store(RecordStore& store);

// How messages name the database: "the SQLite file F", "the PostgreSQL
// database postgresql://user@host/db", a password in the URL left out.
std::string describe_record_target(const std::string& target);
