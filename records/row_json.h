#pragma once

#include <string>

#include "records/board_row.h"

// A row the database never got, as dfut-cli hands it out at the end, on one
// line: the row's own object under "unwritten_row", its keys the table's
// column names (ready to be loaded later), so that a script reading board
// results (which carry "port" and "result" at the top) never counts the board
// twice; whether its write may have reached the database all the same (sent,
// never answered); and why it was not written.
std::string unwritten_row_json(const BoardRow& row, bool may_be_in_database, const std::string& reason);
