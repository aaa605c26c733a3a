/*
 * Runs every port on a thread of its own through run_in_parallel, and funnels what the runs report
 * to one Writer on the calling thread. Each run's PortOutput appends its lines and progress to
 * Shared under its lock. The writer, called with a period of WATCH_PERIOD_MS, drains those lines,
 * writes each newly ended run's result once, and redraws one progress line for all ports. Shared's
 * vectors are sized to the port count before any run starts, and results come back in the ports'
 * order once run_in_parallel returns and the line is cleared.
 */
#include "cli/many_ports.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/checked_output.h"
#include "cli/port_tries.h"
#include "cli/printable_text.h"
#include "cli/trace_file.h"
#include "common/trace.h"
#include "platform/parallel_runs.h"
#include "platform/run_lock.h"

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

// Given to one port's run on that port's thread; each call takes the shared lock, so several runs
// can report at once while the writer reads.
class PortOutput : public RunOutput {
public:
    PortOutput(Shared& shared, size_t index, const std::string& port, CheckedOutput* trace_file)
        : shared_(shared), index_(index), port_(port), trace_file_(trace_file) {}

    void line(const std::string& text) override {
        const RunLockHold hold(shared_.lock);
        shared_.lines.push_back(port_ + ": " + text);
        // Any line from a run marks its port started; progress_text still counts it as waiting
        // until its state reaches Programming.
        shared_.progress[index_].started = true;
    }

    void progress(const UpdateJob& job) override {
        // The trace file is flushed before the lock is taken, so a slow flush holds up no other
        // port's reports.
        if (trace_file_ != nullptr) {
            flush_checked(*trace_file_);
        }
        const RunLockHold hold(shared_.lock);
        PortProgress& shown = shared_.progress[index_];
        shown.state = job.state;
        shown.offset = job.offset;
        shown.image_size = job.image_size;
    }

    void finish_progress() override {}

private:
    Shared& shared_;
    size_t index_;
    std::string port_;
    CheckedOutput* trace_file_;
};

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
            // Writing ports are summed, not averaged: 200 of 400 bytes and 50 of 100 give 250 of
            // 500, so 50 %.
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
            // The first count follows the colon with a space and later ones a comma: "3 ports: 1
            // waiting for the device, 2 ended".
            text += (text.back() == ':' ? " " : ", ") + std::to_string(count) + " " + what;
        }
    };
    add(waiting, "waiting for the device");
    // With no bytes to write yet, the share shows 0 rather than dividing by zero.
    add(writing, "writing (" + std::to_string(to_write > 0 ? 100 * written / to_write : 0) + " %)");
    add(checking, "checking");
    add(ended, "ended");
    return text;
}

class Writer {
public:
    Writer(Shared& shared, bool show_progress, const std::function<void(const RunResult&)>& on_end)
        : shared_(shared), show_progress_(show_progress), on_end_(on_end) {}

    // Writes what the runs have said since, the results of runs that ended,
    // then the progress line again.
    void write_news() {
        const RunLockHold hold(shared_.lock);
        // The progress line is cleared only when text will be written in its place; otherwise it
        // is just redrawn below.
        if (!shared_.lines.empty() || any_untold_end()) {
            clear_progress();
        }
        for (const std::string& line : shared_.lines) {
            std::fprintf(stderr, "dfut-cli: %s\n", printable(line).c_str());
        }
        shared_.lines.clear();
        for (size_t i = 0; i < shared_.results.size(); ++i) {
            // `ended` stays set on every later call; `told` keeps each result line, and each call
            // of on_end_, to once per port.
            if (shared_.progress[i].ended && !shared_.told[i]) {
                shared_.told[i] = true;
                const RunResult& result = shared_.results[i];
                std::fprintf(stderr, "dfut-cli: %s\n", printable(result.port + ": " + result.message).c_str());
                if (!result.trace_lost.empty()) {
                    std::fprintf(stderr, "dfut-cli: %s\n", printable(result.port + ": " + result.trace_lost).c_str());
                }
                // on_end_ runs with the lock held, so runs reporting meanwhile wait until it
                // returns.
                on_end_(result);
            }
        }
        if (show_progress_) {
            const std::string text = progress_text(shared_.progress);
            const int width = static_cast<int>(text.size());
            // Trailing spaces cover a longer line drawn before: shrinking from 40 to 34 characters
            // appends 6 spaces.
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
            // Returns to column 0, writes spaces over the shown width, then returns again, leaving
            // a blank line for the next text.
            std::fprintf(stderr, "\r%*s\r", shown_width_, "");
            shown_width_ = 0;
        }
    }

    Shared& shared_;
    bool show_progress_;
    // Held by reference: the Writer lives only inside run_many_ports, whose caller holds the
    // function for the whole call.
    const std::function<void(const RunResult&)>& on_end_;
    int shown_width_ = 0;
};

}  // namespace

std::vector<RunResult> run_many_ports(const CliOptions& options, const FlashImage& image, bool show_progress,
                                      const std::function<void(const RunResult&)>& on_end) {
    const size_t count = options.ports.size();
    Shared shared;
    shared.progress.resize(count);
    shared.results.resize(count);
    shared.told.assign(count, false);
    Writer writer(shared, show_progress, on_end);
    const bool tracing = !options.trace_dir.empty();
    const std::vector<std::string> trace_names = trace_file_names(options.ports);

    const auto run_one = [&](int index) {
        const size_t i = static_cast<size_t>(index);
        const std::string& port = options.ports[i];
        CheckedOutput trace_file;
        RunResult result;
        std::string error;
        if (tracing &&
            (trace_file.stream = open_trace_file(options.trace_dir, trace_names[i], port, error)) == nullptr) {
            result.port = port;
            result.message = error;
        } else {
            if (trace_file.stream != nullptr) give_large_buffer(trace_file);
            // Tracing is on only when this port has a file; the stream is reset to none once the
            // run is done.
            set_trace_enabled(trace_file.stream != nullptr);
            set_trace_stream(trace_file.stream);
            PortOutput output(shared, i, port, trace_file.stream != nullptr ? &trace_file : nullptr);
            result = run_port_tries(options, port, image, output, options.link_timeout_s);
            set_trace_stream(nullptr);
        }
        // Only an opened file is closed and checked; a loss found then is added to the result as
        // trace_lost.
        if (trace_file.stream != nullptr) {
            close_checked(trace_file);
            if (output_lost(trace_file)) {
                result.trace_lost = describe_trace_loss(options.trace_dir, trace_names[i], trace_file);
            }
        }
        // Result and `ended` are set together under the lock, so the writer never sees an ended
        // port without its result.
        const RunLockHold hold(shared.lock);
        shared.results[i] = result;
        shared.progress[i].ended = true;
    };
    run_in_parallel(static_cast<int>(count), run_one, [&] { writer.write_news(); }, WATCH_PERIOD_MS);
    // Runs after all runs have returned, removing the progress line so later output starts on a
    // clean line.
    writer.finish();
    return shared.results;
}
