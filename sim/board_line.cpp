/*
 * Adds one board's own failure to the line's shared faults, which are taken by value, by looking
 * up the board's number in the line's sets.
 */
#include "sim/board_line.h"

namespace sim {

FaultOptions board_faults(const BoardLine& line, uint32_t number, FaultOptions faults) {
    if (line.failing.count(number) != 0) faults.refuse_blocks = 1;
    if (line.crc_failing.count(number) != 0) faults.wrong_verify_crc = true;
    // A single wrong verify CRC, where crc_failing leaves the count as it was given.
    if (line.failing_once.count(number) != 0) {
        faults.wrong_verify_crc = true;
        faults.wrong_verify_crcs = 1;
    }
    return faults;
}

}  // namespace sim
