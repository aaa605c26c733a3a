#pragma once

// The production station of --station: its slots' threads, the terminal
// view drawn from them, its end and its totals.

#include <optional>
#include <string>
#include <vector>

#include "cli/port_run/port_run.h"
#include "cli/results/result_outlets.h"
#include "image_files/flash_image.h"

// What --station is told: its slots' ports, how each board is run (but for
// the link limit: the station's boards have just answered a probe), when to
// end, where to serve its page.
struct StationSettings {
    std::vector<std::string> ports;  // as given, one a slot
    std::string trace_dir;           // each slot's trace into a file of its own here; empty for none
    RunSettings run;
    std::optional<long> boards;      // the station takes this many boards in all, then ends
    std::string serve;               // where its page listens, [HOST:]PORT as given; empty for none
};

// --station: every port a slot that updates board after board
// (station_slot.h), each on a thread of its own, until an end request or
// --boards. On a terminal one line a slot, redrawn in place, and the
// station's totals, with each board's result line above them; otherwise one
// result line a board, each board's result handed on to `outlets` (and the
// page). At the end the totals of each slot and of the station. The exit
// status: the end request's, else the worst of the boards' and the slots'.
int run_station(const StationSettings& settings, const FlashImage& image, ResultOutlets& outlets);
