#pragma once

// The real dfut-cli in a child process, as a script or a person at a terminal
// runs it: its ports in a port folder, standard output on a pipe, standard
// error on a pipe or on a terminal. Both are collected as they come, so that a
// test can watch a run under way, signal it, and then take how it ended.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct CliStart {
    std::vector<std::string> arguments;  // without the program
    std::string port_folder;             // DFUT_COMPORTS; empty: the system's own port names
    std::string working_folder;          // empty: this process's
    bool standard_error_on_terminal = false;
    bool as_nobody = false;  // run as the user nobody with only its own group
};

struct CliResult {
    int status = -1;  // exit status; -1 when the program did not exit by itself
    std::string out;
    std::string err;
    std::chrono::steady_clock::duration took{};
};

// Exit status of a child that could not become the user nobody or could not
// run the program as nobody; dfut-cli itself never exits with it.
constexpr int COULD_NOT_RUN_AS_NOBODY = 77;

// Far beyond any run in these tests; a program that outlives it is killed, so
// that the test fails instead of hanging.
constexpr std::chrono::seconds CLI_RUN_LIMIT{120};

class CliProcess {
public:
    using Clock = std::chrono::steady_clock;

    explicit CliProcess(const CliStart& start);
    // Kills the program if it still runs.
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Collects output until standard output holds `text`, the program has
    // closed both streams, or `limit` has passed; whether it holds `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
    // Whether the program has not yet ended.
    bool running();
    const std::string& out() const { return out_; }

    void send_signal(int signal_number) const;
    // Stops reading standard output, as `dfut-cli ... | head` does: the
    // program's next write to it meets a closed pipe.
    void close_output();

    // Collects the rest of both streams and the exit status; a program still
    // running after `limit` is killed and the test fails.
    CliResult finish(std::chrono::seconds limit = CLI_RUN_LIMIT);

private:
    // Takes what has come on either stream, waiting until `deadline` for something.
    void collect(Clock::time_point deadline);
    bool streams_open() const { return out_fd_ >= 0 || err_fd_ >= 0; }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int wait_status_ = 0;
    int out_fd_ = -1;
    int err_fd_ = -1;  // a pipe, or the master of the terminal that standard error is on
    std::string out_;
    std::string err_;
    Clock::time_point started_at_;
    Clock::time_point ended_at_;
};

// Runs dfut-cli to its end with standard output and standard error on pipes.
CliResult run_cli(const std::vector<std::string>& arguments, const std::string& port_folder,
                  std::chrono::seconds limit = CLI_RUN_LIMIT);
