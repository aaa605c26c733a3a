// The line that ends a run of several ports: how many completed, and each
// failed port in the order given, the first with the words "exit status".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ports_summary.h"

namespace {

RunResult ended(const std::string& port, RunOutcome outcome, int status) {
    RunResult result;
    result.port = port;
    result.outcome = outcome;
    result.exit_status = status;
    return result;
}

TEST(PortsSummary, CountsTheCompletedAndNamesTheRest) {
    const RunResult ok4 = ended("com4", RunOutcome::COMPLETED, COMPLETED);
    const RunResult ok5 = ended("com5", RunOutcome::COMPLETED, COMPLETED);
    const RunResult crc9 = ended("com9", RunOutcome::CRC_FAILED, CRC_FAILED);
    const RunResult gave_up7 = ended("com7", RunOutcome::GAVE_UP, GAVE_UP);
    const RunResult never8 = ended("/dev/ttyUSB8", RunOutcome::NOT_STARTED, NOT_STARTED);
    const RunResult stopped6 = ended("com6", RunOutcome::INTERRUPTED, SIGNALLED_BASE + 2);
    // A completed run whose status says more (its trace was lost) still counts as completed.
    const RunResult ok_but_lost = ended("com3", RunOutcome::COMPLETED, OUTPUT_LOST);
    const struct {
        std::vector<RunResult> results;
        std::string summary;
    } cases[] = {
        {{}, "0 of 0 ports completed"},
        {{ok4, ok5}, "2 of 2 ports completed"},
        {{ok_but_lost, ok4}, "2 of 2 ports completed"},
        {{crc9}, "0 of 1 ports completed; failed: com9 (exit status 1)"},
        {{ok4, crc9, ok5, gave_up7}, "2 of 4 ports completed; failed: com9 (exit status 1), com7 (3)"},
        {{gave_up7, crc9, never8, stopped6},
         "0 of 4 ports completed; failed: com7 (exit status 3), com9 (1), /dev/ttyUSB8 (2), com6 (130)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary_of(c.results), c.summary);
    }
}

}  // namespace
