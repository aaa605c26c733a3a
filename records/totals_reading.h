#pragma once

#include <string>
#include <vector>

#include "records/board_totals.h"

// The totals by image and slot of the runs that `target` (an SQLite file or a
// PostgreSQL URL) holds for the period, ordered by image, then slot. Nothing
// is created or changed. False, with the reason, when it cannot be read.
bool read_board_totals(const std::string& target, const RecordPeriod& period, std::vector<BoardTotals>& totals,
                       std::string& error);
