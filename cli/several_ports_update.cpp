/*
 * Runs the update on several ports at once. Each result is written to JSON and the board records
 * as it ends. Afterwards it prints the summary line and returns the largest exit status over all
 * ports.
 */
#include "cli/several_ports_update.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/board_records.h"
#include "cli/many_ports.h"
#include "cli/ports_summary.h"
#include "cli/program_output.h"
#include "cli/run_result.h"
#include "platform/terminal_check.h"

int run_several_ports(const CliOptions& options, const FlashImage& image) {
    const auto on_end = [&](const RunResult& result) {
        if (options.json) {
            print_json(result, image);
        }
        record_board_run(result, image);
    };
    const std::vector<RunResult> results = run_many_ports(options, image, is_terminal(stderr), on_end);
    say(summary_of(results));
    // The worst end tells: an interruption, a trace lost, a run given up, one
    // never started, a CRC.
    int status = COMPLETED;
    for (const RunResult& result : results) {
        status = std::max(status, result.exit_status);
        // A lost trace raises even a completed port's status to OUTPUT_LOST.
        if (!result.trace_lost.empty()) status = std::max(status, static_cast<int>(OUTPUT_LOST));
    }
    return status;
}
