#pragma once

#include <string>
#include <vector>

#include "records/board_totals.h"
#include "records/store_operations.h"

// The totals by image and slot of the runs that `target` (an SQLite file or a
// PostgreSQL URL) holds for the period, ordered by image, then slot. Nothing
// is created or changed. False, with the reason, when it cannot be read or
// `give_up` ended the wait for it.
bool read_board_totals(const std::string& target, const RecordPeriod& period, GiveUp give_up,
                       std::vector<BoardTotals>& totals, std::string& error);
