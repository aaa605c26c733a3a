/*
 * Runs the program as a child with the port folder and a log path in its environment and its
 * standard output going to a trace file, then follows the log by offset. An inotify watch on the
 * scratch folder wakes follow_log, which reads the bytes past log_read_, cuts them into whole
 * lines and stamps each with the time it was read. log, seen_at, wait_for_log and wait_for_exit
 * all call follow_log, so a line's stamp is no later than the first look after it was written. The
 * destructor destroys the child before closing the watch and deleting both files.
 */
#include "tests/support/running_tool.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// Looks again this often even when no change is reported, so that a program
// that ended is noticed.
constexpr std::chrono::milliseconds LONGEST_QUIET_WAIT{100};

}  // namespace

RunningTool::RunningTool(const std::string& program, const std::string& port_folder, const std::string& scratch)
    : log_path_(scratch + "/platform.log"), trace_path_(scratch + "/trace.txt") {
    // Removes a previous run's log, so its lines are not taken for this run's and offset 0 matches
    // an empty file.
    std::remove(log_path_.c_str());
    // The log is written a line at a time, each by its own open and close.
    log_watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (log_watch_ >= 0) {
        // Watches the folder, not the file, because the file was just removed and a watch cannot
        // be added to a path that does not exist.
        inotify_add_watch(log_watch_, scratch.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    }
    ChildStart start;
    start.args = {program};
    start.environment = {"DFUT_COMPORTS=" + port_folder, "DFUT_PLATFORM_LOG=" + log_path_};
    start.output_file = trace_path_;
    start.errors = ChildStart::Errors::INHERITED;
    child_ = std::make_unique<ChildProcess>(start);
}

RunningTool::~RunningTool() {
    child_.reset();
    if (log_watch_ >= 0) {
        close(log_watch_);
    }
    std::remove(log_path_.c_str());
    std::remove(trace_path_.c_str());
}

void RunningTool::follow_log(std::chrono::milliseconds wait) {
    if (log_watch_ < 0) {
        std::this_thread::sleep_for(wait);
    } else {
        pollfd change{log_watch_, POLLIN, 0};
        // The events are drained only so the next poll waits afresh; what they say does not
        // matter, since the file is read whether poll saw a change or timed out.
        if (poll(&change, 1, static_cast<int>(wait.count())) > 0) {
            char events[4096];
            while (read(log_watch_, events, sizeof events) > 0) {
            }
        }
    }
    // Taken once before the read, so all lines from this read share one stamp.
    const Clock::time_point now = Clock::now();
    std::ifstream file(log_path_, std::ios::binary);
    // When the file does not exist yet the stream fails and nothing is added, so log_read_ stays
    // put.
    file.seekg(static_cast<std::streamoff>(log_read_));
    const std::string added((std::istreambuf_iterator<char>(file)), {});
    log_read_ += added.size();
    // Bytes after the last newline wait in partial_line_ until the rest comes: "ab\ncd" yields the
    // line "ab" and keeps "cd".
    partial_line_ += added;
    for (size_t end; (end = partial_line_.find('\n')) != std::string::npos;) {
        lines_.emplace_back(partial_line_.substr(0, end), now);
        partial_line_.erase(0, end + 1);
    }
}

std::vector<std::string> RunningTool::log() {
    follow_log(std::chrono::milliseconds(0));
    std::vector<std::string> texts;
    for (const auto& line : lines_) {
        texts.push_back(line.first);
    }
    return texts;
}

std::optional<RunningTool::Clock::time_point> RunningTool::seen_at(const std::string& line) {
    follow_log(std::chrono::milliseconds(0));
    for (const auto& seen : lines_) {
        // The first match wins, so a line that repeats reports its earliest time.
        if (seen.first == line) {
            return seen.second;
        }
    }
    return std::nullopt;
}

std::string RunningTool::trace() const {
    std::ifstream file(trace_path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool RunningTool::wait_for_log(const LogCondition& condition, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
        // Asked once more after the program has ended: its last lines count.
        const bool was_running = running();
        if (condition(log())) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (!was_running || now >= end) {
            return false;
        }
        // Never waits past the limit: with 250 ms left it waits 100 ms, with 30 ms left only 30
        // ms.
        follow_log(std::min(LONGEST_QUIET_WAIT, std::chrono::duration_cast<std::chrono::milliseconds>(end - now)));
    }
}

bool RunningTool::wait_for_log_line(const std::string& line, std::chrono::milliseconds limit) {
    return wait_for_log(
        [&](const std::vector<std::string>& log) { return std::find(log.begin(), log.end(), line) != log.end(); },
        limit);
}

std::optional<int> RunningTool::wait_for_exit(std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (running() && Clock::now() < end) {
        // The log is followed while waiting, so lines written just before the exit are stamped
        // close to when they came.
        follow_log(std::chrono::milliseconds(20));
    }
    if (running()) {
        return std::nullopt;
    }
    // A zero wait is enough, since the program has already ended; this only collects how it ended.
    const ChildEnd ended = child_->finish(std::chrono::milliseconds(0));
    if (!ended.exited) {
        return std::nullopt;
    }
    return ended.status;
}
