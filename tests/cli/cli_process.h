#pragma once

// The real dfut-cli in a child process, as a script or a person at a terminal
// runs it: its ports in a port folder, standard output on a pipe, standard
// error on a pipe or on a terminal.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

struct CliStart {
    std::vector<std::string> arguments;  // without the program
    std::string port_folder;             // DFUT_COMPORTS; empty: the system's own port names
    std::string working_folder;          // empty: this process's
    bool standard_error_on_terminal = false;
    bool as_nobody = false;  // run as the user nobody with only its own group
    std::string input_file{};  // standard input from this file; empty: this process's
    std::string output_file{};  // standard output into this file (/dev/full) instead of a pipe
    std::string program{};      // empty: the dfut-cli of this build
};

struct CliResult {
    int status = -1;  // exit status; -1 when the program did not exit by itself
    std::string out;
    std::string err;
    std::chrono::steady_clock::duration took{};
    long peak_memory_kib = 0;  // largest resident set
};

// Far beyond any run in these tests; a program that outlives it is killed, so
// that the test fails instead of hanging.
constexpr std::chrono::seconds CLI_RUN_LIMIT{120};

class CliProcess : public ChildProcess {
public:
    explicit CliProcess(const CliStart& start);

    // Collects the rest of both streams and the exit status; a program still
    // running after `limit` is killed and the test fails.
    CliResult finish(std::chrono::seconds limit = CLI_RUN_LIMIT);
};

// Runs dfut-cli to its end with standard output and standard error on pipes.
CliResult run_cli(const std::vector<std::string>& arguments, const std::string& port_folder,
                  std::chrono::seconds limit = CLI_RUN_LIMIT);
