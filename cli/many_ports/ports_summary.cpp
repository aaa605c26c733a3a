/*
 * Counts the completed runs and lists each failed port with its exit status in one summary line;
 * only the first failure is labelled "exit status".
 */
#include "cli/many_ports/ports_summary.h"

std::string summary_of(const std::vector<RunResult>& results) {
    size_t completed = 0;
    std::string failed;
    for (const RunResult& result : results) {
        if (result.outcome == RunOutcome::COMPLETED) {
            ++completed;
        } else {
            // The first failure opens the "; failed: " list and later ones are joined by commas,
            // so "com9 (exit status 2), com7 (1)" follows the count.
            failed += (failed.empty() ? "; failed: " : ", ") + result.port + " (" +
                      (failed.empty() ? "exit status " : "") + std::to_string(exit_status_of(result.outcome, result.signal_number)) + ")";
        }
    }
    return std::to_string(completed) + " of " + std::to_string(results.size()) + " ports completed" + failed;
}
