#include "cli/station_slot.h"

#include <climits>

#include "cli/board_records.h"
#include "cli/checked_output.h"
#include "cli/open_failure_text.h"
#include "cli/port_argument.h"
#include "cli/port_run.h"
#include "cli/port_tries.h"
#include "cli/station_line_probe.h"
#include "cli/trace_file.h"
#include "common/trace.h"
#include "platform/end_requests.h"
#include "platform/microsecond_clock.h"
#include "platform/port_survey.h"
#include "platform/win32.h"
#include "protocol/serial_link.h"

namespace {

// A probe goes out every PROBE_PERIOD_MS and waits as long for its answer: a
// device answers one in a few milliseconds, and 13 bytes 20 times a second
// are nothing to a line. The line is quiet once QUIET_US has passed without an
// answer: six probes in a row unanswered, so that one probe lost to noise does
// not end the wait. A board put on sooner than that after the last one left
// would be taken for the same board and shown as it until it leaves; no swap
// by hand or fixture is that fast.
constexpr uint32_t PROBE_PERIOD_MS = 50;
constexpr int64_t QUIET_US = 300 * 1000;
// A port that did not open is tried again this often.
constexpr uint32_t REOPEN_PERIOD_MS = 1000;
// While the records cannot be written, they are tried again this often.
constexpr uint32_t RECORDS_RETRY_MS = 5000;
// The board answered a probe a moment ago: its run, and each further try,
// link at once or not at all.
constexpr double BOARD_LINK_S = 5;

template <typename Change>
void change_view(StationShared& shared, size_t index, Change change) {
    const RunLockHold hold(shared.lock);
    change(shared.slots[index]);
}

bool station_ends(const CliOptions& options, const StationShared& shared) {
    return end_request() != 0 || (options.boards && shared.boards_taken.load() >= *options.boards);
}

// A board has answered: it is one of --boards, unless they are all taken.
bool take_board(const CliOptions& options, StationShared& shared) {
    if (shared.boards_taken.fetch_add(1) < options.boards.value_or(LONG_MAX)) {
        return true;
    }
    --shared.boards_taken;
    return false;
}

// Probes at PROBE_PERIOD_MS, the time of the probe's own wait counted in.
void pace_probe(int64_t probe_started_us) {
    const int64_t left_us = probe_started_us + int64_t{PROBE_PERIOD_MS} * 1000 - monotonic_microseconds();
    if (left_us > 1000) {
        Sleep(static_cast<DWORD>(left_us / 1000));
    }
}

// Opens the slot's port for probing, saying why not, once for each new
// reason and on the slot's line, as long as it does not open (an adapter may
// be plugged in later). False when the station ends meanwhile, or the port is
// no serial port at all: then the slot ends, saying so.
bool open_probe(const CliOptions& options, size_t index, const std::string& path, StationShared& shared,
                LineProbe& probe) {
    const std::string& port = options.ports[index];
    for (;;) {
        const RunStart opened = open_line_probe(probe, path);
        if (opened == RunStart::STARTED) return true;
        const DWORD code = GetLastError();
        // A file or a device of another kind never becomes a serial port.
        if (opened == RunStart::LINE_NOT_SET ||
            explain_open_failure(path, static_cast<uint32_t>(code)).cause == OpenFailureCause::NOT_A_SERIAL_PORT) {
            change_view(shared, index, [&](SlotView& slot) {
                slot.state = SlotState::ENDED;
                slot.refused = port + " is not a serial port";
            });
            return false;
        }
        const std::string reason = describe_open_failure(port, path, code);
        change_view(shared, index, [&](SlotView& slot) {
            if (slot.note != reason) shared.notes.push_back(reason + "; tried again every second");
            slot.state = SlotState::NO_PORT;
            slot.note = reason;
        });
        for (uint32_t waited = 0; waited < REOPEN_PERIOD_MS; waited += PROBE_PERIOD_MS) {
            if (station_ends(options, shared)) return false;
            Sleep(PROBE_PERIOD_MS);
        }
    }
}

// While rows wait for the record database, the slot takes no board and
// tries the database again now and then. False when the station ends first.
bool wait_while_records_away(const CliOptions& options, size_t index, StationShared& shared) {
    while (board_records_away()) {
        change_view(shared, index, [](SlotView& slot) { slot.state = SlotState::PAUSED; });
        for (uint32_t waited = 0; waited < RECORDS_RETRY_MS; waited += PROBE_PERIOD_MS) {
            if (station_ends(options, shared)) return false;
            Sleep(PROBE_PERIOD_MS);
        }
        retry_board_records();
    }
    return true;
}

// Probes until a board answers: true, the port closed again for its run.
// False when the station ends first, or the records went away meanwhile.
bool wait_for_board(const CliOptions& options, size_t index, const std::string& path, StationShared& shared) {
    LineProbe probe;
    for (;;) {
        if (station_ends(options, shared) || board_records_away() ||
            !open_probe(options, index, path, shared, probe)) {
            return false;
        }
        change_view(shared, index, [](SlotView& slot) {
            slot.state = SlotState::WAITING;
            slot.note.clear();
        });
        while (!station_ends(options, shared) && !board_records_away()) {
            const int64_t started_us = monotonic_microseconds();
            if (probe_answered(probe, PROBE_PERIOD_MS)) {
                close_line_probe(probe);
                return true;
            }
            if (!port_is_present(probe.job.port)) break;
            pace_probe(started_us);
        }
        close_line_probe(probe);
    }
}

// Probes until the line has been quiet for QUIET_US, or the station ends. A
// port that goes away is quiet too: no board can answer on it.
void wait_for_quiet(const std::string& path) {
    LineProbe probe;
    if (open_line_probe(probe, path) != RunStart::STARTED) {
        return;
    }
    int64_t last_answer_us = monotonic_microseconds();
    while (end_request() == 0 && port_is_present(probe.job.port)) {
        const int64_t started_us = monotonic_microseconds();
        if (probe_answered(probe, PROBE_PERIOD_MS)) {
            last_answer_us = monotonic_microseconds();
        } else if (monotonic_microseconds() - last_answer_us >= QUIET_US) {
            break;
        }
        pace_probe(started_us);
    }
    close_line_probe(probe);
}

// A board's run as the slot's line shows it; whether the board answered the
// run's link probes.
// Of its lines, the image line (the first, said again by every try) is left
// out: the station says once what it sends, at its start.
class SlotOutput : public RunOutput {
public:
    SlotOutput(StationShared& shared, size_t index, int board, CheckedOutput* trace_file)
        : shared_(shared), index_(index), board_(board), trace_file_(trace_file) {}

    void line(const std::string& text) override {
        if (image_line_.empty()) {
            image_line_ = text;
            return;
        }
        if (text == image_line_) return;
        const RunLockHold hold(shared_.lock);
        shared_.notes.push_back(shared_.slots[index_].port + " board " + std::to_string(board_) + ": " + text);
    }

    void progress(const UpdateJob& job) override {
        if (trace_file_ != nullptr) {
            flush_checked(*trace_file_);
        }
        if (job.state > Linking) {
            linked_ = true;
        }
        change_view(shared_, index_, [&](SlotView& slot) {
            slot.job_state = job.state;
            slot.offset = job.offset;
            slot.image_size = job.image_size;
        });
    }

    void finish_progress() override {}

    bool linked() const { return linked_; }

private:
    StationShared& shared_;
    size_t index_;
    int board_;
    CheckedOutput* trace_file_;
    bool linked_ = false;
    std::string image_line_;
};

// Commits the board's row before the slot takes another, counts the board's
// end on the slot's line and hands it to the writer.
void tell_end(StationShared& shared, size_t index, int board, const RunResult& result, const FlashImage& image) {
    record_board_run(result, image);
    const RunLockHold hold(shared.lock);
    SlotView& slot = shared.slots[index];
    switch (result.end) {
    case RunEnd::COMPLETED:
        ++slot.completed;
        slot.seconds += result.seconds;
        break;
    case RunEnd::INTERRUPTED:
        ++slot.interrupted;
        break;
    default:
        ++slot.failed;
        slot.seconds += result.seconds;
        break;
    }
    shared.ended.push_back(BoardEnd{index, board, result});
}

}  // namespace

void run_slot(const CliOptions& options, const FlashImage& image, size_t index, const std::string& trace_name,
              StationShared& shared) {
    const std::string& port = options.ports[index];
    const std::string path = port_path_for(port);
    // Probes are writes too: a slot on no serial line ends before any.
    const std::string not_a_line = why_not_a_line(port, path);
    if (!not_a_line.empty()) {
        change_view(shared, index, [&](SlotView& slot) {
            slot.state = SlotState::ENDED;
            slot.refused = not_a_line;
        });
        return;
    }
    CheckedOutput trace_file;
    if (!options.trace_dir.empty()) {
        std::string error;
        trace_file.stream = open_trace_file(options.trace_dir, trace_name, port, error);
        if (trace_file.stream == nullptr) {
            change_view(shared, index, [&](SlotView& slot) {
                slot.state = SlotState::ENDED;
                slot.trace_lost = error;
            });
            return;
        }
        give_large_buffer(trace_file);
    }
    set_trace_enabled(trace_file.stream != nullptr);
    set_trace_stream(trace_file.stream);

    CliOptions board_options = options;
    board_options.link_timeout_s = BOARD_LINK_S;
    int board = 0;
    for (;;) {
        if (!wait_while_records_away(options, index, shared)) break;
        if (!wait_for_board(options, index, path, shared)) {
            if (board_records_away() && !station_ends(options, shared)) continue;
            break;
        }
        if (!take_board(options, shared)) break;
        change_view(shared, index, [](SlotView& slot) {
            slot.state = SlotState::UPDATING;
            slot.job_state = Start;
            slot.board_started_us = monotonic_microseconds();
        });
        SlotOutput output(shared, index, board + 1, trace_file.stream != nullptr ? &trace_file : nullptr);
        const RunResult result = run_port_tries(board_options, port, image, output, BOARD_LINK_S);
        if (output.linked()) {
            tell_end(shared, index, ++board, result, image);
        } else {
            // No board after all (it left before its run linked): not one of --boards.
            --shared.boards_taken;
        }
        if (result.end == RunEnd::INTERRUPTED || station_ends(options, shared)) {
            break;
        }
        // A run that never linked had no board: the line goes quiet at once.
        const SlotState leaving = !output.linked()                          ? SlotState::WAITING
                                  : result.end == RunEnd::COMPLETED ? SlotState::LEAVING_DONE
                                                                            : SlotState::LEAVING_FAILED;
        change_view(shared, index, [&](SlotView& slot) { slot.state = leaving; });
        wait_for_quiet(path);
    }
    set_trace_stream(nullptr);
    if (trace_file.stream != nullptr) {
        close_checked(trace_file);
    }
    change_view(shared, index, [&](SlotView& slot) {
        slot.state = SlotState::ENDED;
        if (output_lost(trace_file)) {
            slot.trace_lost = describe_trace_loss(options.trace_dir, trace_name, trace_file);
        }
    });
}
