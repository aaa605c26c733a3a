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

#include "cli/command_line.h"
#include "cli/help_text.h"
#include "cli/interruption.h"
#include "cli/json_lines.h"
#include "cli/many_ports.h"
#include "cli/port_listing.h"
#include "cli/port_run.h"
#include "cli/progress_line.h"
#include "cli/run_image.h"
#include "cli/run_result.h"
#include "cli/trace_file.h"
#include "common/trace.h"
#include "common/version.h"
#include "platform/terminal_check.h"

namespace {

// Standard error's lines follow whatever the trace wrote before them, and
// reach a reader at once: the Windows C runtime buffers a standard error that
// is not a console.
void say(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "dfut-cli: %s\n", text.c_str());
    std::fflush(stderr);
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
    std::printf("dfut-cli %s\n", DFUT_VERSION);
    RunImage image;
    std::string error;
    if (!load_run_image(job, "", std::nullopt, image, error)) {
        std::printf("carried image: none\n");
        return COMPLETED;
    }
    std::printf("carried image: %d bytes, CRC 0x%04x (CRC-16/MODBUS of the image zero-padded to %d bytes)\n",
                image.length, image.crc, job.image_size);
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
        std::fflush(stdout);
        if (trace_file_ != nullptr) {
            std::fflush(trace_file_);
        }
        if (show_progress_) {
            progress_line_.update(job);
        }
    }

    void finish_progress() override { progress_line_.finish(); }

    void trace_into(std::FILE* file) { trace_file_ = file; }

private:
    bool show_progress_;
    ProgressLine progress_line_;
    std::FILE* trace_file_ = nullptr;
};

void print_json(const RunResult& result, const RunImage& image) {
    std::printf("%s\n", json_line(result, image).c_str());
    std::fflush(stdout);
}

int run_one_port(const CliOptions& options, const UpdateJob& image_job, const RunImage& image, bool tracing) {
    const std::string& port = options.ports.front();
    // The progress line shares no line with the trace: it is drawn only when
    // the trace does not go to a terminal too.
    OnePortOutput output(is_terminal(stderr) && !(tracing && is_terminal(stdout)));
    std::FILE* trace_file = nullptr;
    if (!options.trace_dir.empty() && options.trace != CliOptions::Trace::NEVER) {
        std::string error;
        if ((trace_file = open_trace_file(options.trace_dir, port, error)) == nullptr) {
            say(error);
            return NOT_STARTED;
        }
        set_trace_enabled(true);
        set_trace_stream(trace_file);
        output.trace_into(trace_file);
    }
    const RunResult result = run_port(options, port, image_job, image, output);
    if (trace_file != nullptr) {
        set_trace_stream(nullptr);
        std::fclose(trace_file);
    }
    say(result.message);
    if (options.json) {
        print_json(result, image);
    }
    return result.exit_status;
}

// "2 of 3 ports completed; com9 failed (exit status 2): com9 is not present".
std::string summary_of(const std::vector<RunResult>& results) {
    size_t completed = 0;
    std::string failed;
    for (const RunResult& result : results) {
        if (result.exit_status == COMPLETED) {
            ++completed;
        } else {
            failed += "; " + result.port + " failed (exit status " + std::to_string(result.exit_status) +
                      "): " + result.message;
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
    // The worst end tells: an interruption, a run given up, one never started, a CRC.
    int status = COMPLETED;
    for (const RunResult& result : results) {
        status = std::max(status, result.exit_status);
    }
    return status;
}

int run_update(const CliOptions& options) {
    catch_interruptions();
    const bool tracing = wants_trace(options);
    set_trace_enabled(tracing);

    static UpdateJob image_job;
    RunImage image;
    std::string error;
    if (!load_run_image(image_job, options.image_file, options.image_format, image, error)) {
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

}  // namespace

int main(int argc, char** argv) {
    CliOptions options;
    std::string error;
    if (!parse_command_line(argc, argv, options, error)) {
        return refuse_arguments(error);
    }
    switch (options.action) {
    case CliOptions::Action::HELP:
        print_help(stdout);
        return COMPLETED;
    case CliOptions::Action::VERSION:
        return print_version();
    case CliOptions::Action::LIST:
        print_port_list(stdout, stderr, options.json);
        return COMPLETED;
    case CliOptions::Action::UPDATE:
        break;
    }
    return run_update(options);
}
