#include "cli/one_port_update.h"

#include <algorithm>
#include <string>

#include "cli/checked_output.h"
#include "cli/port_tries.h"
#include "cli/program_output.h"
#include "cli/progress_line.h"
#include "cli/run_result.h"
#include "cli/trace_file.h"
#include "common/trace.h"
#include "platform/terminal_check.h"

namespace {

// One port: its lines and its progress line straight to standard error, the
// trace to a reader tick by tick.
class OnePortOutput : public RunOutput {
public:
    explicit OnePortOutput(bool show_progress) : show_progress_(show_progress), progress_line_(stderr) {}

    void line(const std::string& text) override { say(text); }

    void progress(const UpdateJob& job) override {
        // Also through a pipe. Not by line buffering: the Windows C runtime
        // buffers _IOLBF streams fully.
        flush_checked(standard_output());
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

}  // namespace

int run_one_port(const CliOptions& options, const FlashImage& image, bool tracing) {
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
    const RunResult result = run_port_tries(options, port, image, output, options.link_timeout_s);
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
