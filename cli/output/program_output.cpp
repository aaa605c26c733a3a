/*
 * Holds the one checked record for standard output that every write to it goes through. say
 * flushes standard output before writing to standard error. status_after_output raises the exit
 * status when that record saw a failure.
 */
#include "cli/output/program_output.h"

#include <algorithm>
#include <cstdio>

#include "cli/output/printable_text.h"

CheckedOutput& standard_output() {
    static CheckedOutput output{stdout, 0, {}};
    return output;
}

void say(const std::string& text) {
    flush_checked(standard_output());
    std::fprintf(stderr, "dfut-cli: %s\n", printable(text).c_str());
    std::fflush(stderr);
}

int status_after_output(int status) {
    flush_checked(standard_output());
    if (!output_lost(standard_output())) {
        return status;
    }
    say("cannot write to standard output: " + loss_reason(standard_output()) + "; what it holds is incomplete");
    // The larger status wins: 1 becomes 4 (OUTPUT_LOST), while 130 from a signal stays 130.
    return std::max(status, exit_code(ExitStatus::OUTPUT_LOST));
}

int refuse_arguments(const std::string& error) {
    say(error);
    std::fputs("Try 'dfut-cli --help'.\n", stderr);
    return exit_code(ExitStatus::NOT_STARTED);
}
