#pragma once

#include <string>

#include "cli/port_run/run_result.h"
#include "image_files/flash_image.h"

// --record: a row for each port's run in the database that the command line
// names (`target`: an SQLite file or a PostgreSQL URL). Nothing happens
// without --record (an empty target).

// Connects, makes the tables on first use and checks that a row can be
// written, before any port is opened. False, with the reason: then no port
// is run (also when an end request came while connecting).
bool open_board_records(const std::string& target, std::string& error);

// The run's row handed to the records, which write it on a thread of their
// own, never making the caller wait; while the database fails the rows are
// kept, in order, and written once it is back. Returns the row's number (from
// 1), for board_row_committed; 0 without --record.
uint64_t queue_board_row(const RunResult& result, const FlashImage& image);

// Whether row `number`, and every row before it, is committed (true for 0
// and without --record).
bool board_row_committed(uint64_t number);

// Why rows wait, in words for a slot's line after "paused: "; empty when none waits.
std::string records_waiting_reason();

// Writes what is still unwritten (each wait bounded, given up on an end
// request), then disconnects. Rows that never reached the database go to
// standard output as JSON lines, with a line on standard error saying so:
// none is dropped.
void close_board_records();

// What --records asks for: the database, the period as given, the form.
struct RecordsQuery {
    std::string source;  // an SQLite file or a PostgreSQL URL
    std::string since;   // --since, as given; empty for no bound
    std::string until;   // --until, as given; empty for no bound
    bool json = false;   // JSON lines instead of a table
};

// --records: the totals by image and slot over the period, as a table or as
// JSON lines. Returns the exit status.
int show_board_records(const RecordsQuery& query);
