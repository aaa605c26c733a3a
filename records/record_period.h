#pragma once

#include <string>

#include "records/board_totals.h"

// A bound of --since or --until, UTC: "2026-12-13", "2026-12-13T08:30",
// "2026-12-13 08:30:15". A day alone is the start of that day for --since
// and, for --until, includes the whole day. False, with the reason, for
// anything else.
bool parse_period_bound(const std::string& text, bool until, std::string& bound, std::string& error);

// The same form of a moment counted in seconds since 1970 UTC, with milliseconds.
std::string utc_timestamp(double seconds_since_epoch);
