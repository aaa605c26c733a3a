#pragma once

#include <chrono>
#include <cstdint>
#include <set>

#include "sim/device_model.h"
#include "sim/fault_plan.h"

namespace sim {

// A production line's slot: one board after another behind the same adapter.
// A board that has been reset runs its image and leaves the line; a board
// that failed keeps answering until the operator takes it off.
struct BoardLine {
    uint32_t boards = 0;  // boards that come in all; 0: one board that stays for good
    // After a board has left, the line stays quiet this long before the next answers.
    std::chrono::milliseconds swap_time{0};
    // A failing board is taken off this long after it first refused a block
    // (or, failing on its CRC, after its first verify).
    std::chrono::milliseconds take_off_time{2000};
    std::set<uint32_t> failing;       // refuse every program block (boards from 1)
    std::set<uint32_t> failing_once;  // report a wrong CRC to the first verify query only
    // Take every block but report a wrong CRC to every verify query, and are
    // taken off take_off_time after the first.
    std::set<uint32_t> crc_failing;
    // Answer one link probe, then are taken off before anything else reaches
    // them: a board pulled as soon as it was seated.
    std::set<uint32_t> fleeting;
};

// What one board of the line took away with it.
struct BoardRecord {
    uint32_t number = 0;  // from 1
    DeviceStats stats;
    Bytes written;      // DeviceModel::written_region()
    bool taken_off = false;  // left because it failed, not because it was reset
};

// The faults of board `number`: the line's own, and its failure if it is one that fails.
FaultOptions board_faults(const BoardLine& line, uint32_t number, FaultOptions faults);

}  // namespace sim
