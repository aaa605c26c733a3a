#pragma once

// Where a finished board's result goes besides its result line: the JSON
// line of --json, the row of --record, the station's page and the command's
// exit status. One place for them all, whether the board was one port's,
// one of several or a station's.

#include <cstdint>
#include <functional>

#include "cli/output/exit_status.h"
#include "cli/port_run/run_result.h"
#include "image_files/flash_image.h"

struct ResultOutlets {
    const FlashImage* image = nullptr;  // the image every run sent
    bool json = false;                  // each result as a line of JSON on standard output
    std::function<void(const RunResult&)> page = {};  // the station's page, while one is served
    // The worst exit status of the results handed on so far: an
    // interruption, a trace lost, a run given up, one never started, a CRC.
    int worst_status = exit_code(ExitStatus::COMPLETED);
};

// Hands `result` to every outlet, from the one thread that writes results.
// The number of its row, for board_row_committed; 0 without --record.
uint64_t hand_on_result(ResultOutlets& outlets, const RunResult& result);
