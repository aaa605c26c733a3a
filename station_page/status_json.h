#pragma once

#include <cstdint>
#include <string>

#include "station_page/station_snapshot.h"

// The snapshot as /status.json, one object on one line. `sequence` counts the
// changes published, so a reader can tell a new state from a repeated one.
std::string status_json(const StationSnapshot& snapshot, uint64_t sequence);

// The word a colour goes by in the JSON and in the page's style classes.
const char* colour_word(SlotColour colour);
