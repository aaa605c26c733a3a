#include "cli/station/station_slot.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <set>
#include <vector>

#include "cli/output/checked_output.h"
#include "cli/port_run/port_run.h"
#include "cli/port_run/port_tries.h"
#include "cli/port_run/trace_file.h"
#include "cli/ports/network_failure_text.h"
#include "cli/ports/open_failure_text.h"
#include "cli/ports/port_argument.h"
#include "cli/results/board_records.h"
#include "cli/station/station_line_probe.h"
#include "common/trace.h"
#include "network/network_address.h"
#include "network/network_line.h"
#include "platform/end_requests.h"
#include "platform/microsecond_clock.h"
#include "platform/port_survey.h"
#include "platform/win32.h"
#include "protocol/crc16_modbus.h"
#include "protocol/device_facts.h"
#include "protocol/serial_link.h"

namespace {

// A probe goes out every PROBE_PERIOD_MS and waits as long for its answer: a
// device answers one in a few milliseconds, and 13 bytes 20 times a second
// are nothing to a line. The line is quiet once QUIET_US has passed and
// QUIET_PROBES probes in a row went unanswered, so that one probe lost to
// noise, or a few this process was too busy to send, do not end the wait.
constexpr uint32_t PROBE_PERIOD_MS = 50;
constexpr int64_t QUIET_US = 300 * 1000;
constexpr int QUIET_PROBES = 6;
// A port that did not open is tried again this often.
constexpr uint32_t REOPEN_PERIOD_MS = 1000;
// The board answered a probe a moment ago: its run, and each further try,
// link at once or not at all.
constexpr double BOARD_LINK_S = 5;
// After a run that never linked, or a server that hung up, the line is looked
// at again this long later, doubling up to the most while it keeps reaching
// no board: a server still closing the probe's connection, or refusing, is
// not asked 20 times a second.
constexpr uint32_t UNREACHED_FIRST_DELAY_MS = 250;
constexpr uint32_t UNREACHED_MOST_DELAY_MS = 4000;

// What the slot knows of the board last on its line, which may still be
// there: its run's end and the CRC its flash reported.
enum class LastBoard { NONE, DONE, FAILED };

struct SlotMemory {
    LastBoard last = LastBoard::NONE;
    std::optional<uint16_t> failed_crc;  // the failed board's, once it has reported one
    int board = 0;                       // boards run on the slot so far
    uint32_t unreached_delay_ms = 0;     // before looking again after the line reached no board
    std::string unreached_told;          // the last reason told for it
    std::set<std::string> notices_told;  // what the line's server said, once a slot
};

// What a slot works with: its port, the image and the station's shared state.
struct SlotContext {
    const StationSettings& settings;
    const FlashImage& image;
    size_t index;
    std::string path;
    StationShared& shared;
    uint16_t blank_crc;  // of erased flash over the image's length
};

template <typename Change>
void change_view(StationShared& shared, size_t index, Change change) {
    const RunLockHold hold(shared.lock);
    change(shared.slots[index]);
}

void show_state(const SlotContext& slot, SlotState state, const std::string& note = "") {
    change_view(slot.shared, slot.index, [&](SlotView& view) {
        view.state = state;
        view.note = note;
    });
}

void tell_note(const SlotContext& slot, const std::string& text) {
    const RunLockHold hold(slot.shared.lock);
    slot.shared.notes.push_back(text);
}

bool station_over(const StationSettings& settings, const StationShared& shared) {
    return end_request() != 0 || (settings.boards && shared.boards_taken.load() >= *settings.boards);
}

// A board has answered: it is one of --boards, unless they are all taken.
bool take_board(const StationSettings& settings, StationShared& shared) {
    if (shared.boards_taken.fetch_add(1) < settings.boards.value_or(LONG_MAX)) {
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

// Sleeps `ms` in probe periods; false when the station ends meanwhile.
bool pause_slot(const SlotContext& slot, uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; waited += PROBE_PERIOD_MS) {
        if (station_over(slot.settings, slot.shared)) return false;
        Sleep(PROBE_PERIOD_MS);
    }
    return true;
}

// Why the slot's port did not open, as a network line or a local port says it.
std::string open_failure_reason(const SlotContext& slot, DWORD code) {
    const std::string& port = slot.settings.ports[slot.index];
    return names_network_line(port) ? describe_network_open_failure(port, code)
                                    : describe_open_failure(port, slot.path, code);
}

// What the line's server said of the line (a server that confirmed other
// settings), told once for the slot: the probes and every board's run
// connect again and hear it again.
void tell_notice(const SlotContext& slot, std::set<std::string>& notices_told, const std::string& notice) {
    if (!notice.empty() && notices_told.insert(notice).second) {
        tell_note(slot, slot.settings.ports[slot.index] + ": " + notice);
    }
}

// Opens the slot's port for probing, saying why not, once for each new
// reason and on the slot's line, as long as it does not open (an adapter may
// be plugged in later, a server come back). False when the station ends
// meanwhile, or the port is no serial port at all: then the slot ends, saying so.
bool open_probe(const SlotContext& slot, std::set<std::string>& notices_told, PortJob& probe) {
    const std::string& port = slot.settings.ports[slot.index];
    for (;;) {
        const RunStart opened = open_line_probe(probe, slot.path);
        if (opened == RunStart::STARTED) {
            tell_notice(slot, notices_told, network_line_notice(probe.job.port));
            return true;
        }
        const DWORD code = GetLastError();
        if (code == NETWORK_CONNECT_INTERRUPTED) return false;
        // A file or a device of another kind never becomes a serial port.
        if (opened == RunStart::LINE_NOT_SET ||
            (!names_network_line(port) &&
             explain_open_failure(slot.path, static_cast<uint32_t>(code)).cause == OpenFailureCause::NOT_A_SERIAL_PORT)) {
            change_view(slot.shared, slot.index, [&](SlotView& view) {
                view.state = SlotState::ENDED;
                view.refused = port + " is not a serial port";
            });
            return false;
        }
        const std::string reason = open_failure_reason(slot, code);
        change_view(slot.shared, slot.index, [&](SlotView& view) {
            if (view.note != reason) slot.shared.notes.push_back(reason + "; tried again every second");
            view.state = SlotState::NO_PORT;
            view.note = reason;
        });
        if (!pause_slot(slot, REOPEN_PERIOD_MS)) return false;
    }
}

SlotState leaving_state(LastBoard last) {
    switch (last) {
    case LastBoard::DONE:
        return SlotState::LEAVING_DONE;
    case LastBoard::FAILED:
        return SlotState::LEAVING_FAILED;
    case LastBoard::NONE:
        break;
    }
    return SlotState::WAITING;
}

// Whether the last board's row is committed: its result handed on, which
// numbers its row, and the row written.
bool last_row_committed(const SlotContext& slot) {
    std::optional<uint64_t> row;
    {
        const RunLockHold hold(slot.shared.lock);
        row = slot.shared.last_rows[slot.index];
    }
    return row && board_row_committed(*row);
}

// A board answered the identity query while the last board may still be on
// the line: whether it is another one. A board whose flash holds the image
// is the one just updated, or one already current; a failed board is known
// by the CRC its flash reports right after its run (its first answer: what
// its run heard may have been a flaw of the moment).
bool is_another_board(const SlotContext& slot, SlotMemory& memory, const FlashIdentity& identity) {
    if (!identity.crc) {
        // A refusal or a reply too short to carry a CRC tells nothing.
        return false;
    }
    if (memory.last == LastBoard::DONE) {
        return *identity.crc != slot.image.crc;
    }
    if (!memory.failed_crc) {
        memory.failed_crc = identity.crc;
        if (*identity.crc == slot.blank_crc) {
            tell_note(slot, slot.settings.ports[slot.index] + " board " + std::to_string(memory.board) +
                                " failed with its flash blank: a blank board put in its place is told from it "
                                "only once the line has been quiet for 0.3 s");
        }
        return false;
    }
    return *identity.crc != *memory.failed_crc;
}

// The line reached no board (a run that never linked, a server that hung
// up): the reason is told on the slot's line (once while it stays the same)
// and the line looked at again after a growing delay. False when the station
// ends meanwhile.
bool back_off(const SlotContext& slot, SlotMemory& memory, const std::string& reason) {
    if (memory.unreached_told != reason) {
        memory.unreached_told = reason;
        tell_note(slot, slot.settings.ports[slot.index] + ": " + reason);
    }
    memory.unreached_delay_ms = memory.unreached_delay_ms == 0
                                    ? UNREACHED_FIRST_DELAY_MS
                                    : std::min(2 * memory.unreached_delay_ms, UNREACHED_MOST_DELAY_MS);
    show_state(slot, SlotState::WAITING);
    return pause_slot(slot, memory.unreached_delay_ms);
}

// Looks at the line until a new board is there and may be taken: true, the
// port closed again for its run. The board last run is watched until it
// leaves (the line quiet) or another answers in its place; a new board waits
// while the last board's row is not yet committed. False when the station
// or the slot ends first.
bool wait_for_next_board(const SlotContext& slot, SlotMemory& memory) {
    PortJob probe;
    const uint32_t identity_length = static_cast<uint32_t>(slot.image.blocks.size());
    for (;;) {
        if (station_over(slot.settings, slot.shared) || !open_probe(slot, memory.notices_told, probe)) return false;
        show_state(slot, leaving_state(memory.last));
        int64_t last_answer_us = monotonic_microseconds();
        int unanswered = 0;
        while (!station_over(slot.settings, slot.shared)) {
            const int64_t started_us = monotonic_microseconds();
            bool answered = false;
            bool new_board = false;
            if (memory.last == LastBoard::NONE) {
                answered = new_board = probe_answered(probe, PROBE_PERIOD_MS);
            } else {
                const FlashIdentity identity = ask_flash_identity(probe, identity_length, PROBE_PERIOD_MS);
                answered = identity.answered;
                new_board = answered && is_another_board(slot, memory, identity);
            }
            const int64_t now_us = monotonic_microseconds();
            if (answered) {
                last_answer_us = now_us;
                unanswered = 0;
            } else if (++unanswered >= QUIET_PROBES && now_us - last_answer_us >= QUIET_US) {
                // The last board has left (or the new one waiting for the records).
                memory.last = LastBoard::NONE;
                show_state(slot, SlotState::WAITING);
            }
            if (new_board) {
                memory.last = LastBoard::NONE;
                if (last_row_committed(slot)) {
                    close_line_probe(probe);
                    return true;
                }
                const std::string reason = records_waiting_reason();
                show_state(slot, SlotState::PAUSED, reason.empty() ? "writing the last board's row" : reason);
            }
            if (!port_is_present(probe.job.port)) break;
            pace_probe(started_us);
        }
        // Read before the connection's record goes with the port.
        const std::string words = network_line_last_words(probe.job.port);
        close_line_probe(probe);
        if (station_over(slot.settings, slot.shared)) return false;
        // A port gone away took its board with it.
        memory.last = LastBoard::NONE;
        if (names_network_line(slot.settings.ports[slot.index]) &&
            !back_off(slot, memory,
                      "the server closed the connection" + (words.empty() ? "" : ", saying \"" + words + "\""))) {
            return false;
        }
    }
}

// A board's run as the slot's line shows it; whether the board answered the
// run's link probes.
// Of its lines, the image line (the first, said again by every try) is left
// out: the station says once what it sends, at its start. What the line's
// server said is told once for the slot.
struct SlotOutput {
    const SlotContext& slot;
    int board;
    std::set<std::string>& notices_told;
    bool linked = false;
    std::string image_line = {};
};

void slot_run_line(void* state, const std::string& text) {
    SlotOutput& output = *static_cast<SlotOutput*>(state);
    if (output.image_line.empty()) {
        output.image_line = text;
        return;
    }
    if (text == output.image_line) return;
    tell_note(output.slot, output.slot.settings.ports[output.slot.index] + " board " + std::to_string(output.board) +
                               ": " + text);
}

void slot_run_notice(void* state, const std::string& text) {
    SlotOutput& output = *static_cast<SlotOutput*>(state);
    tell_notice(output.slot, output.notices_told, text);
}

void slot_run_progress(void* state, const UpdateJob& job) {
    SlotOutput& output = *static_cast<SlotOutput*>(state);
    if (job.state > Linking) {
        output.linked = true;
    }
    change_view(output.slot.shared, output.slot.index, [&](SlotView& view) {
        view.job_state = job.state;
        view.offset = job.offset;
        view.image_size = job.image_size;
    });
}

const RunOutputOperations SLOT_OUTPUT{slot_run_line, slot_run_notice, slot_run_progress, nullptr};

// Counts the board's result on the slot's line and hands it to the thread
// that writes, which hands it on (its row, among others, committed beside
// the slot's watch of the line, before the slot takes another board).
void count_board(const SlotContext& slot, const SlotMemory& memory, const RunResult& result) {
    const RunLockHold hold(slot.shared.lock);
    SlotView& view = slot.shared.slots[slot.index];
    switch (result.outcome) {
    case RunOutcome::COMPLETED:
        ++view.completed;
        view.seconds += result.seconds;
        break;
    case RunOutcome::INTERRUPTED:
        ++view.interrupted;
        break;
    default:
        ++view.failed;
        view.seconds += result.seconds;
        break;
    }
    slot.shared.finished.push_back(FinishedBoard{slot.index, memory.board, result});
    slot.shared.last_rows[slot.index].reset();
}

uint16_t blank_flash_crc(size_t length) {
    const std::vector<uint8_t> erased(length, ERASED_BYTE);
    return crc16_modbus(erased.data(), static_cast<int32_t>(erased.size()));
}

// Takes board after board on the slot's line until the station or the slot
// ends; each run's trace checked in `trace` (null for none).
void take_boards(const SlotContext& slot, CheckedOutput* trace) {
    const std::string& port = slot.settings.ports[slot.index];
    RunSettings board_run = slot.settings.run;
    board_run.limits.link_s = BOARD_LINK_S;
    SlotMemory memory;
    // A server that hung up on a board's run before it linked, while the
    // board answered the probe a moment ago: the run goes again after the
    // back-off, with no probe between (whose connection, closed just before
    // the run's, is what a serial device server may still be closing).
    bool run_again = false;
    while ((run_again || wait_for_next_board(slot, memory)) && take_board(slot.settings, slot.shared)) {
        change_view(slot.shared, slot.index, [](SlotView& view) {
            view.state = SlotState::UPDATING;
            view.note.clear();
            view.job_state = Start;
            view.board_started_us = monotonic_microseconds();
        });
        SlotOutput slot_output{slot, memory.board + 1, memory.notices_told};
        RunOutput output{&SLOT_OUTPUT, &slot_output, trace};
        const RunResult result = run_port_tries(board_run, port, slot.image, output, BOARD_LINK_S);
        if (!slot_output.linked && result.outcome != RunOutcome::INTERRUPTED) {
            // No board after all: not one of --boards.
            --slot.shared.boards_taken;
            run_again = result.outcome == RunOutcome::WENT_AWAY && names_network_line(port) &&
                        memory.unreached_delay_ms < UNREACHED_MOST_DELAY_MS;
            if (!back_off(slot, memory, "a board answered, but its run did not reach it: " + result.message)) break;
            continue;
        }
        run_again = false;
        ++memory.board;
        memory.unreached_delay_ms = 0;
        memory.unreached_told.clear();
        count_board(slot, memory, result);
        if (result.outcome == RunOutcome::INTERRUPTED || station_over(slot.settings, slot.shared)) break;
        memory.last = result.outcome == RunOutcome::COMPLETED ? LastBoard::DONE : LastBoard::FAILED;
        memory.failed_crc.reset();
    }
}

}  // namespace

void run_slot(const StationSettings& settings, const FlashImage& image, size_t index, const std::string& trace_name,
              StationShared& shared) {
    const std::string& port = settings.ports[index];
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
    PortTraceFile trace{settings.trace_dir, trace_name, {}};
    const bool traced = !settings.trace_dir.empty();
    std::string trace_lost;
    if (!traced) {
        set_trace_enabled(false);
    } else if (!start_port_trace(trace, port, trace_lost)) {
        change_view(shared, index, [&](SlotView& slot) {
            slot.state = SlotState::ENDED;
            slot.trace_lost = trace_lost;
        });
        return;
    }
    const SlotContext slot{settings, image, index, path, shared, blank_flash_crc(image.blocks.size())};
    take_boards(slot, traced ? &trace.output : nullptr);
    if (traced) {
        trace_lost = finish_port_trace(trace);
    }
    change_view(shared, index, [&](SlotView& view) {
        view.state = SlotState::ENDED;
        view.trace_lost = trace_lost;
    });
}
