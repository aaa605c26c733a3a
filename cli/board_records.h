#pragma once

#include <string>

#include "cli/command_line.h"
#include "image_files/flash_image.h"
#include "cli/run_result.h"

// --record: a row for each port's run in the database that the command line
// names. Nothing happens without --record.

// Connects, makes the tables on first use and checks that a row can be
// written, before any port is opened. False, with the reason: then no port
// is run. Windows: always false, as the build has no database client.
bool open_board_records(const CliOptions& options, std::string& error);

// The run's row, committed before this returns. While the database is away
// the row is kept, and written with the next one once it is back.
void record_board_run(const RunResult& result, const FlashImage& image);

// Whether rows wait for a database that went away: a station takes no new
// board then. Always false without --record.
bool board_records_away();

// Writes the rows that wait again; true when none waits any more (said on
// standard error when the database is reached again).
bool retry_board_records();

// Disconnects. Rows that never reached the database go to standard output
// as JSON lines, with a line on standard error saying so: none is dropped.
void close_board_records();

// --records: the totals by image and slot over --since/--until, as a table or
// with --json as JSON lines. Returns the exit status.
int show_board_records(const CliOptions& options);
