// The line that ends a run of several ports: how many completed, and each
// failed port in the order given, the first with the words "exit status".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/many_ports/ports_summary.h"

namespace {

RunResult ended(const std::string& port, RunOutcome end, int signal_number = 0) {
    RunResult result;
    result.port = port;
    result.outcome = end;
    result.signal_number = signal_number;
    return result;
}

TEST(PortsSummary, CountsTheCompletedAndNamesTheRest) {
    const RunResult ok4 = ended("com4", RunOutcome::COMPLETED);
    const RunResult ok5 = ended("com5", RunOutcome::COMPLETED);
    const RunResult crc9 = ended("com9", RunOutcome::CRC_FAILED);
    const RunResult gave_up7 = ended("com7", RunOutcome::STALLED);
    const RunResult never8 = ended("/dev/ttyUSB8", RunOutcome::NOT_STARTED);
    const RunResult stopped6 = ended("com6", RunOutcome::INTERRUPTED, 2);
    // A completed run whose trace was lost (a worse status for the program) still counts as completed.
    RunResult ok_but_lost = ended("com3", RunOutcome::COMPLETED);
    ok_but_lost.trace_lost = "the trace in traces/com3.trace is incomplete: No space left on device";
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
