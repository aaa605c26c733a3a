#include "cli/many_ports/many_ports.h"

#include <cstdio>
#include <string>

#include "cli/output/checked_output.h"
#include "cli/output/printable_text.h"
#include "cli/output/program_output.h"
#include "cli/output/progress_line.h"
#include "cli/port_run/port_tries.h"
#include "cli/port_run/trace_file.h"
#include "common/trace.h"
#include "platform/parallel_runs.h"
#include "platform/run_lock.h"
#include "platform/terminal_check.h"

namespace {

// How often the progress line is drawn again and ended runs are told.
constexpr unsigned WATCH_PERIOD_MS = 100;

// What the progress line shows of one port.
struct PortProgress {
    bool started = false;  // the port is open and the run under way
    bool ended = false;
    JobState state = Start;
    int32_t offset = 0;
    int32_t image_size = 0;
};

// What the runs hand to the thread that writes: guarded by `lock`.
struct Shared {
    RunLock lock;
    std::vector<std::string> lines;  // "PORT: text", not yet written
    std::vector<PortProgress> progress;
    std::vector<RunResult> results;
    std::vector<bool> told;  // whose result line has been written
};

// One of several ports: its lines and progress handed to the thread that writes.
struct PortOutput {
    Shared& shared;
    size_t index;
    std::string port;
};

void port_line(void* state, const std::string& text) {
    PortOutput& output = *static_cast<PortOutput*>(state);
    const RunLockHold hold(output.shared.lock);
    output.shared.lines.push_back(output.port + ": " + text);
    output.shared.progress[output.index].started = true;
}

void port_progress(void* state, const UpdateJob& job) {
    PortOutput& output = *static_cast<PortOutput*>(state);
    const RunLockHold hold(output.shared.lock);
    PortProgress& shown = output.shared.progress[output.index];
    shown.state = job.state;
    shown.offset = job.offset;
    shown.image_size = job.image_size;
}

const RunOutputOperations PORT_OUTPUT{port_line, port_line, port_progress, nullptr};

// The result line of a port's run, the loss of its trace if any, then the
// result handed on. `prefix` names the port when there are several.
void tell_result(const RunResult& result, const std::string& prefix, ResultOutlets& outlets) {
    say(prefix + result.message);
    if (!result.trace_lost.empty()) {
        say(prefix + result.trace_lost);
    }
    hand_on_result(outlets, result);
}

// Runs `port` with its trace in its file of --trace-dir, when there is one
// (otherwise as the calling thread traces). A file that cannot be opened ends
// the run before it starts; one that was not written whole is told in the
// result's `trace_lost`.
RunResult run_traced_port(const ManyPortsSettings& settings, const std::string& port, const std::string& trace_name,
                          const FlashImage& image, RunOutput& output) {
    if (settings.trace_dir.empty()) {
        return run_port_tries(settings.run, port, image, output, settings.run.limits.link_s);
    }
    RunResult result;
    PortTraceFile trace{settings.trace_dir, trace_name, {}};
    std::string error;
    if (!start_port_trace(trace, port, error)) {
        result.port = port;
        result.message = error;
        return result;
    }
    RunOutput traced = output;
    traced.trace = &trace.output;
    result = run_port_tries(settings.run, port, image, traced, settings.run.limits.link_s);
    result.trace_lost = finish_port_trace(trace);
    return result;
}

// One port: its lines and its progress line straight to standard error.
struct OnePortOutput {
    bool show_progress;
    ProgressLine progress_line{stderr};
};

void one_port_line(void*, const std::string& text) { say(text); }

void one_port_progress(void* state, const UpdateJob& job) {
    OnePortOutput& output = *static_cast<OnePortOutput*>(state);
    if (output.show_progress) {
        output.progress_line.update(job);
    }
}

void one_port_finish(void* state) { static_cast<OnePortOutput*>(state)->progress_line.finish(); }

const RunOutputOperations ONE_PORT_OUTPUT{one_port_line, one_port_line, one_port_progress, one_port_finish};

// "4 ports: 1 waiting for its device, 2 writing (57 %), 1 ended": the runs as
// a whole, short enough for any terminal.
std::string progress_text(const std::vector<PortProgress>& ports) {
    int waiting = 0, writing = 0, checking = 0, ended = 0;
    int64_t written = 0, to_write = 0;
    for (const PortProgress& port : ports) {
        if (port.ended) {
            ++ended;
        } else if (!port.started || port.state < Programming) {
            ++waiting;
        } else if (port.state == Programming) {
            ++writing;
            written += port.offset;
            to_write += port.image_size;
        } else {
            ++checking;
        }
    }
    std::string text = std::to_string(ports.size()) + " ports:";
    const auto add = [&text](int count, const std::string& what) {
        if (count > 0) {
            text += (text.back() == ':' ? " " : ", ") + std::to_string(count) + " " + what;
        }
    };
    add(waiting, "waiting for the device");
    add(writing, "writing (" + std::to_string(to_write > 0 ? 100 * written / to_write : 0) + " %)");
    add(checking, "checking");
    add(ended, "ended");
    return text;
}

class Writer {
public:
    Writer(Shared& shared, bool show_progress, ResultOutlets& outlets)
        : shared_(shared), show_progress_(show_progress), outlets_(outlets) {}

    // Writes what the runs have said since, the results of runs that ended,
    // then the progress line again.
    void write_news() {
        const RunLockHold hold(shared_.lock);
        if (!shared_.lines.empty() || any_untold_end()) {
            clear_progress();
        }
        for (const std::string& line : shared_.lines) {
            std::fprintf(stderr, "dfut-cli: %s\n", printable(line).c_str());
        }
        shared_.lines.clear();
        for (size_t i = 0; i < shared_.results.size(); ++i) {
            if (shared_.progress[i].ended && !shared_.told[i]) {
                shared_.told[i] = true;
                tell_result(shared_.results[i], shared_.results[i].port + ": ", outlets_);
            }
        }
        if (show_progress_) {
            const std::string text = progress_text(shared_.progress);
            const int width = static_cast<int>(text.size());
            std::fprintf(stderr, "\r%s%*s", text.c_str(), shown_width_ > width ? shown_width_ - width : 0, "");
            shown_width_ = width;
        }
        std::fflush(stderr);
    }

    // The progress line gives way for good.
    void finish() {
        const RunLockHold hold(shared_.lock);
        clear_progress();
        std::fflush(stderr);
    }

private:
    bool any_untold_end() const {
        for (size_t i = 0; i < shared_.told.size(); ++i) {
            if (shared_.progress[i].ended && !shared_.told[i]) return true;
        }
        return false;
    }

    // Spaces, not an erase-line escape: a Windows console prints escapes as
    // they are unless told not to.
    void clear_progress() {
        if (shown_width_ > 0) {
            std::fprintf(stderr, "\r%*s\r", shown_width_, "");
            shown_width_ = 0;
        }
    }

    Shared& shared_;
    bool show_progress_;
    ResultOutlets& outlets_;
    int shown_width_ = 0;
};

}  // namespace

std::vector<RunResult> run_many_ports(const ManyPortsSettings& settings, const FlashImage& image, bool tracing,
                                      ResultOutlets& outlets) {
    const std::vector<std::string> trace_names = trace_file_names(settings.ports);
    if (settings.ports.size() == 1) {
        // The progress line shares no line with the trace: it is drawn only
        // when the trace does not go to a terminal too.
        OnePortOutput one{is_terminal(stderr) && !(tracing && is_terminal(stdout))};
        // The trace reaches a reader tick by tick, also through a pipe. Not by
        // line buffering: the Windows C runtime buffers _IOLBF streams fully.
        RunOutput output{&ONE_PORT_OUTPUT, &one, &standard_output()};
        const RunResult result = run_traced_port(settings, settings.ports.front(), trace_names.front(), image, output);
        tell_result(result, "", outlets);
        return {result};
    }

    const size_t count = settings.ports.size();
    Shared shared;
    shared.progress.resize(count);
    shared.results.resize(count);
    shared.told.assign(count, false);
    Writer writer(shared, is_terminal(stderr), outlets);
    const auto run_one = [&](int index) {
        const size_t i = static_cast<size_t>(index);
        // Several ports trace only into the files of --trace-dir.
        set_trace_enabled(false);
        PortOutput port{shared, i, settings.ports[i]};
        RunOutput output{&PORT_OUTPUT, &port};
        const RunResult result = run_traced_port(settings, settings.ports[i], trace_names[i], image, output);
        const RunLockHold hold(shared.lock);
        shared.results[i] = result;
        shared.progress[i].ended = true;
    };
    run_in_parallel(static_cast<int>(count), run_one, [&] { writer.write_news(); }, WATCH_PERIOD_MS);
    writer.finish();
    return shared.results;
}
