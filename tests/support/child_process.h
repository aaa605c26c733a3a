#pragma once

// A program in a child process, as a person or a script runs it: standard
// output on a pipe (or into a file), standard error on a pipe, on a terminal
// (its session's controlling terminal), joined with standard output or left
// as this process's. Output is collected as it comes, each piece stamped with
// the time it came, so that a test or a benchmark can watch a run under way,
// signal it, and then take how it ended.
// The one launcher of the tests and the benchmarks; it knows no test framework.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// Text that came in pieces, with the time at which each piece came.
struct TimedText {
    using Clock = std::chrono::steady_clock;

    std::string text;
    std::vector<std::pair<size_t, Clock::time_point>> pieces;  // end of each piece, when it came

    // When the byte at `position` came in.
    Clock::time_point arrival(size_t position) const;
};

struct ChildStart {
    enum class Errors { PIPE, TERMINAL, WITH_OUTPUT, INHERITED };

    std::vector<std::string> args;  // args[0]: a path, or a name looked up in PATH
    // Changes to this process's environment: "NAME=value" sets, "NAME" removes.
    std::vector<std::string> environment;
    std::string working_folder;  // empty: this process's
    std::string output_file;     // standard output into this file instead of a pipe
    Errors errors = Errors::PIPE;
    bool as_nobody = false;  // the user nobody with only its own group
    std::string input_file{};  // standard input from this file; empty: this process's
};

// Exit status of a child that could not become the user nobody or could not
// run the program as nobody; the programs under test never exit with it.
constexpr int COULD_NOT_RUN_AS_NOBODY = 77;

struct ChildEnd {
    bool exited = false;  // by itself, with `status`
    int status = -1;      // exit status; -1 when ended by a signal or not at all
    bool killed = false;  // still running at the limit, and killed
    std::chrono::steady_clock::duration took{};  // start to exit
    double cpu_seconds = 0;                      // user and system
    long peak_memory_kib = 0;                    // largest resident set
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    explicit ChildProcess(const ChildStart& start);
    // A command: its standard output collected, standard error left as this process's.
    explicit ChildProcess(const std::vector<std::string>& args);
    // Kills the program if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Just before the program was started.
    Clock::time_point started_at() const { return started_at_; }
    // Whether the program has not yet ended.
    bool running();
    // Processor time the program has used so far (while it runs), user and system.
    double cpu_seconds() const;

    const std::string& out() const { return out_.text; }
    const TimedText& timed_out() const { return out_; }
    const std::string& err() const { return err_; }

    // Collects output until standard output holds `text`, the program has
    // closed its streams, or `limit` has passed; whether it holds `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
    // Collects output for at most `limit`, until the streams close.
    void collect_for(std::chrono::milliseconds limit);

    void send_signal(int signal_number) const;
    // Stops reading standard output, as `program | head` does: the program's
    // next write to it meets a closed pipe.
    void close_output();

    // Collects the rest of the output and waits for the exit; a program still
    // running `limit` after its start is killed (ChildEnd::killed).
    ChildEnd finish(std::chrono::milliseconds limit = std::chrono::minutes(2));

private:
    // Takes what has come on the streams, waiting until `deadline` for something.
    void collect(Clock::time_point deadline);
    bool streams_open() const { return out_fd_ >= 0 || err_fd_ >= 0; }
    void reap(int options);

    pid_t pid_ = -1;
    bool reaped_ = false;
    ChildEnd end_;
    int out_fd_ = -1;
    int err_fd_ = -1;  // a pipe, or the master of the terminal that standard error is on
    TimedText out_;
    std::string err_;
    Clock::time_point started_at_;
};

// Runs a command to its end (at most `limit`); its standard output.
std::string run_command(const std::vector<std::string>& args,
                        std::chrono::milliseconds limit = std::chrono::minutes(2));
