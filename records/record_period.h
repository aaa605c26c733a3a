#pragma once

#include <string>

#include "records/board_totals.h"

// A bound of --since or --until: "2026-12-13", "2026-12-13T08:30",
// "2026-12-13T08:30:15" (or a space for the T), UTC, or with "Z" or an offset
// ("+05:00") after the time. --since starts at the day, minute or second
// named; --until includes it whole. An --until past the year 9999 bounds
// nothing (empty). False, with the reason, for anything else.
bool parse_period_bound(const std::string& text, bool until, std::string& bound, std::string& error);

// The same form of a moment counted in seconds since 1970 UTC, with milliseconds.
std::string utc_timestamp(double seconds_since_epoch);
