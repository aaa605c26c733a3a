/*
 * Fans a finished board's result out to the JSON line, the station page and the record queue. It
 * folds the result's outcome into the running worst exit status that the outlets keep.
 */
#include "cli/results/result_outlets.h"

#include <algorithm>

#include "cli/output/program_output.h"
#include "cli/results/board_records.h"
#include "cli/results/result_json.h"

uint64_t hand_on_result(ResultOutlets& outlets, const RunResult& result) {
    if (outlets.json) {
        // The line is flushed at once, so a program reading standard output gets each result as
        // its board ends.
        write_checked(standard_output(), json_line(result, *outlets.image) + "\n");
        flush_checked(standard_output());
    }
    if (outlets.page) {
        outlets.page(result);
    }
    // The larger code counts as the worse one. A lost trace lifts even a completed board to the
    // output-lost code.
    outlets.worst_status = std::max(outlets.worst_status, exit_status_of(result.outcome, result.signal_number));
    if (!result.trace_lost.empty()) {
        outlets.worst_status = std::max(outlets.worst_status, exit_code(ExitStatus::OUTPUT_LOST));
    }
    return queue_board_row(result, *outlets.image);
}
