#pragma once

#include "cli/front_desk/command_line.h"
#include "image_files/flash_image.h"

// --station: every port a slot that updates board after board
// (station_slot.h), each on a thread of its own, until an end request or
// --boards. On a terminal one line a slot, redrawn in place, and the
// station's totals, with each board's result line above them; otherwise one
// result line a board. --json: one JSON line a board on standard output. At
// the end the totals of each slot and of the station. The exit status: the
// end request's, else the worst of the boards'.
int run_station(const CliOptions& options, const FlashImage& image);
