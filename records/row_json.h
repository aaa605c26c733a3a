#pragma once

#include <string>

#include "records/board_row.h"

// A row as one line of JSON, its keys the table's column names: how rows that
// never reached the database are handed out, ready to be loaded later.
std::string row_json(const BoardRow& row);
