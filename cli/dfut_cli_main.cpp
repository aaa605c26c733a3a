// dfut-cli: the update without a window, for firmware engineers, production
// lines and scripts. It runs the same job record, state machine and trace as
// the window, but waits its own way: each reply is taken the moment it is
// whole and the next request goes out at once (GatheredReplies). Around them
// it adds what a command-line tool owes its users: options, time limits that
// explain themselves, a clean end on Ctrl-C, one result line a port, several
// ports at once and results as JSON. `dfut-cli --help` tells the rest.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/checked_output.h"
#include "cli/command_line.h"
#include "cli/help_text.h"
#include "cli/json_lines.h"
#include "cli/many_ports.h"
#include "cli/image_input.h"
#include "cli/port_argument.h"
#include "cli/port_listing.h"
#include "cli/port_run.h"
#include "cli/printable_text.h"
#include "cli/progress_line.h"
#include "cli/run_end_requests.h"
#include "cli/run_image.h"
#include "cli/run_result.h"
#include "cli/system_help.h"
#include "cli/trace_file.h"
#include "common/trace.h"
#include "common/version.h"
#include "platform/end_requests.h"
#include "platform/terminal_check.h"

namespace {

// Results, the list, the help and the trace: every write to it is checked.
CheckedOutput standard_output{stdout, 0, {}};

// Standard error's lines follow whatever the trace wrote before them, and
// reach a reader at once: the Windows C runtime buffers a standard error that
// is not a console.
void say(const std::string& text) {
    flush_checked(standard_output);
    std::fprintf(stderr, "dfut-cli: %s\n", printable(text).c_str());
    std::fflush(stderr);
}

// The status to exit with once standard output has been written out: a
// result, list, help or trace that did not reach it whole is said, and turns
// a status below OUTPUT_LOST into it.
int ended(int status) {
    flush_checked(standard_output);
    if (!output_lost(standard_output)) {
        return status;
    }
    say("cannot write to standard output: " + loss_reason(standard_output) + "; what it holds is incomplete");
    return std::max(status, static_cast<int>(OUTPUT_LOST));
}

int refuse_arguments(const std::string& error) {
    say(error);
    std::fputs("Try 'dfut-cli --help'.\n", stderr);
    return NOT_STARTED;
}

int print_version() {
    static UpdateJob job;
    init_update_job(job);
    set_trace_enabled(false);
    write_checked(standard_output, std::string("dfut-cli ") + DFUT_VERSION + "\n");
    RunImage image;
    std::string error;
    if (!load_run_image(job, ImageRequest{"", std::nullopt, std::nullopt, false}, image, error)) {
        write_checked(standard_output, "carried image: none\n");
        return COMPLETED;
    }
    char line[128];
    std::snprintf(line, sizeof line,
                  "carried image: %d bytes, CRC 0x%04x (CRC-16/MODBUS of the image zero-padded to %d bytes)\n",
                  static_cast<int>(image.data_bytes), image.crc, job.image_size);
    write_checked(standard_output, line);
    return COMPLETED;
}

// The trace goes to standard output for one port, unless --json takes it or
// it reaches a person who did not ask for it; with several ports only to the
// files of --trace-dir.
bool wants_trace(const CliOptions& options) {
    if (options.json || options.ports.size() > 1 || !options.trace_dir.empty()) {
        return false;
    }
    switch (options.trace) {
    case CliOptions::Trace::ALWAYS:
        return true;
    case CliOptions::Trace::NEVER:
        return false;
    case CliOptions::Trace::WHEN_NOT_A_TERMINAL:
        break;
    }
    return !is_terminal(stdout);
}

// One port: its lines and its progress line straight to standard error, the
// trace to a reader tick by tick.
class OnePortOutput : public RunOutput {
public:
    explicit OnePortOutput(bool show_progress) : show_progress_(show_progress), progress_line_(stderr) {}

    void line(const std::string& text) override { say(text); }

    void progress(const UpdateJob& job) override {
        // Also through a pipe. Not by line buffering: the Windows C runtime
        // buffers _IOLBF streams fully.
        flush_checked(standard_output);
        if (trace_file_ != nullptr) {
            flush_checked(*trace_file_);
        }
        if (show_progress_) {
            progress_line_.update(job);
        }
    }

    void finish_progress() override { progress_line_.finish(); }

    void trace_into(CheckedOutput* file) { trace_file_ = file; }

private:
    bool show_progress_;
    ProgressLine progress_line_;
    CheckedOutput* trace_file_ = nullptr;
};

void print_json(const RunResult& result, const RunImage& image) {
    write_checked(standard_output, json_line(result, image) + "\n");
    flush_checked(standard_output);
}

int run_one_port(const CliOptions& options, const UpdateJob& image_job, const RunImage& image, bool tracing) {
    const std::string& port = options.ports.front();
    // The progress line shares no line with the trace: it is drawn only when
    // the trace does not go to a terminal too.
    OnePortOutput output(is_terminal(stderr) && !(tracing && is_terminal(stdout)));
    CheckedOutput trace_file;
    const std::string trace_name = trace_file_names(options.ports).front();
    if (!options.trace_dir.empty()) {
        std::string error;
        if ((trace_file.stream = open_trace_file(options.trace_dir, trace_name, port, error)) == nullptr) {
            say(error);
            return NOT_STARTED;
        }
        give_large_buffer(trace_file);
        set_trace_enabled(true);
        set_trace_stream(trace_file.stream);
        output.trace_into(&trace_file);
    }
    const RunResult result = run_port(options, port, image_job, image, output);
    say(result.message);
    if (options.json) {
        print_json(result, image);
    }
    if (trace_file.stream == nullptr) {
        return result.exit_status;
    }
    set_trace_stream(nullptr);
    close_checked(trace_file);
    if (!output_lost(trace_file)) {
        return result.exit_status;
    }
    say(describe_trace_loss(options.trace_dir, trace_name, trace_file));
    return std::max(result.exit_status, static_cast<int>(OUTPUT_LOST));
}

// "3 of 4 ports completed; failed: com9 (exit status 2), com7 (1)": each
// port's own line said why.
std::string summary_of(const std::vector<RunResult>& results) {
    size_t completed = 0;
    std::string failed;
    for (const RunResult& result : results) {
        if (result.outcome == RunOutcome::COMPLETED) {
            ++completed;
        } else {
            failed += (failed.empty() ? "; failed: " : ", ") + result.port + " (" +
                      (failed.empty() ? "exit status " : "") + std::to_string(result.exit_status) + ")";
        }
    }
    return std::to_string(completed) + " of " + std::to_string(results.size()) + " ports completed" + failed;
}

int run_several_ports(const CliOptions& options, const UpdateJob& image_job, const RunImage& image) {
    const auto on_end = [&](const RunResult& result) {
        if (options.json) {
            print_json(result, image);
        }
    };
    const std::vector<RunResult> results = run_many_ports(options, image_job, image, is_terminal(stderr), on_end);
    say(summary_of(results));
    // The worst end tells: an interruption, a trace lost, a run given up, one
    // never started, a CRC.
    int status = COMPLETED;
    for (const RunResult& result : results) {
        status = std::max(status, result.exit_status);
        if (!result.trace_lost.empty()) status = std::max(status, static_cast<int>(OUTPUT_LOST));
    }
    return status;
}

// Reads the image. A wait for it (a FIFO with no writer, a terminal, a slow
// pipe) holds nothing that ending at once would leave behind: an end request
// ends it there and then.
bool load_image(const CliOptions& options, UpdateJob& image_job, RunImage& image, std::string& error) {
    const ImageRequest request{options.image_file, options.image_format, options.pad_byte, options.allow_sparse};
    if (options.image_file.empty()) {
        return load_run_image(image_job, request, image, error);
    }
    const std::string name = image_input_name(options.image_file);
    if (options.image_file == "-" && is_terminal(stdin)) {
        say("reading the image from standard input, this terminal; end it with " +
            std::string(system_help().end_of_input));
    }
    end_at_once_saying("dfut-cli: interrupted while reading the image from " + printable(name) +
                       "; nothing was sent\n");
    const bool loaded = load_run_image(image_job, request, image, error);
    end_cleanly_from_here();
    return loaded;
}

int run_update(const CliOptions& options) {
    std::string error;
    if (!check_port_arguments(options.ports, error)) {
        return refuse_arguments(error);
    }
    catch_end_requests_for_runs();
    const bool tracing = wants_trace(options);
    set_trace_enabled(tracing);

    static UpdateJob image_job;
    RunImage image;
    if (!load_image(options, image_job, image, error)) {
        say(error);
        return NOT_STARTED;
    }
    if (!image.note.empty()) {
        say(image.name + ": " + image.note);
    }
    if (options.ports.size() == 1) {
        return run_one_port(options, image_job, image, tracing);
    }
    return run_several_ports(options, image_job, image);
}

int run_action(const CliOptions& options) {
    switch (options.action) {
    case CliOptions::Action::HELP:
        print_help(stdout);
        return COMPLETED;
    case CliOptions::Action::VERSION:
        return print_version();
    case CliOptions::Action::LIST: {
        std::string error;
        if (!print_port_list(standard_output, stderr, options.json, error)) {
            say(error);
            return NOT_STARTED;
        }
        return COMPLETED;
    }
    case CliOptions::Action::UPDATE:
        break;
    }
    return run_update(options);
}

}  // namespace

int main(int argc, char** argv) {
    give_large_buffer(standard_output);
    CliOptions options;
    std::string error;
    if (!parse_command_line(argc, argv, options, error)) {
        return refuse_arguments(error);
    }
    return ended(run_action(options));
}
