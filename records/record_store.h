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
    GiveUp give_up = [] { return false; };  // set before opening
    void* handle = nullptr;  // null while not connected
    std::deque<BoardRow> unwritten;
    bool first_in_doubt = false;  // the first kept row may be in the database already
    std::string last_error;  // why the last write failed; empty when it did not
    bool locked = false;     // the last write failed on another program's lock
    std::string note;        // the database's word at opening, if any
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

// `text` with every password that `target` holds (user:PASSWORD@,
// password=PASSWORD, as written and percent-decoded) put as "****": what the
// database's own messages say may echo the URL.
std::string hide_password(const std::string& target, std::string text);

// How messages name the database: "the SQLite file F", "the PostgreSQL
// database postgresql://user@host/db", a password in the URL left out.
std::string describe_record_target(const std::string& target);
