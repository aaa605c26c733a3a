#pragma once

#include <cstdint>
#include <string>

// The runs started in [since, until), each bound UTC as "2026-12-13T00:00:00.000Z";
// an empty bound: none.
struct RecordPeriod {
    std::string since;
    std::string until;
};

// One image through one slot over a period.
struct BoardTotals {
    std::string image_name;
    std::string slot;
    int64_t boards = 0;     // runs that reached a board
    int64_t completed = 0;  // of them, ended "completed"
    int64_t failed = 0;     // every other end, an interrupted run included
    double mean_seconds = 0;
    int64_t not_started = 0;  // runs that never reached a board: no port, in use ...
};
