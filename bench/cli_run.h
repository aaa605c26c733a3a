#pragma once

// dfut-cli run to its end in a child process, timed: the benchmarks' yardstick
// for a whole update.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct ChildRun {
    int status = -1;
    Clock::time_point started{};
    Clock::duration wall{};  // start to exit
    Seconds cpu{};
    long peak_memory_kib = 0;  // the child's largest resident set
    TimedText output;          // standard output, and standard error where captured
};

// Where the child's standard error goes: to this program's, or into the
// output beside its standard output, in the order they came.
enum class ErrorOutput { SHOWN, CAPTURED };

// Runs `program` (dfut-cli) on `port` to its end, or until its --timeout when
// timeout_seconds is above 0. Safe to call from several threads at once.
ChildRun run_cli(const std::string& program, const std::string& port, double timeout_seconds = 0,
                 ErrorOutput errors = ErrorOutput::SHOWN);

// The same with `arguments` (the port among them) after the program.
ChildRun run_cli(const std::string& program, const std::vector<std::string>& arguments, ErrorOutput errors);

}  // namespace bench
