#pragma once

// How the station shows its slots: a slot's state, its line, and the
// boards counted for the totals.

#include <cstdint>
#include <string>
#include <vector>

#include "job/job_state.h"

// What a slot is doing, as the station shows it.
enum class SlotState {
    WAITING,         // for a board: the line is quiet, probes go out
    UPDATING,        // a board's run is under way
    LEAVING_DONE,    // the board is updated; the slot waits for the line to go quiet
    LEAVING_FAILED,  // the board failed; it stays on the line until taken off
    NO_PORT,         // the port did not open; tried again every second
    PAUSED,          // a new board waits until the last board's row is committed (`note` says why not yet)
    ENDED,
};

// One slot's line and figures, written by its thread, read by the one that
// draws (under the station's lock).
struct SlotView {
    std::string port;     // as given
    std::string adapter;  // the USB adapter's serial number or by-id name; empty when unknown
    SlotState state = SlotState::WAITING;
    JobState job_state = Start;
    int32_t offset = 0;
    int32_t image_size = 0;
    int64_t board_started_us = 0;  // when the board's run began
    int completed = 0;
    int failed = 0;       // given up on or CRC failed, after every try
    int interrupted = 0;  // ended by an end request mid-update
    double seconds = 0;   // of the completed and failed boards, for the mean
    std::string note;        // why the port does not open, or why the slot is paused, while it is
    std::string trace_lost;  // why the slot's trace file is incomplete or missing
    std::string refused;     // why the slot took no board at all: its port is no serial line
};

// "com1  A1B2C3  updating  57 %  6.1 s  done 3  failed 0": one slot, its
// board's seconds measured up to `now_us`.
std::string slot_line(const SlotView& slot, int64_t now_us);

// The slot's state in words: "waiting for a board", "writing 40 %", "failed: take the board off".
std::string state_text(const SlotView& slot);

// The boards of some slots, counted. The yield and the mean are over the
// boards judged, those that ended with a result: an interrupted board is
// counted apart.
struct BoardCounts {
    int completed = 0;
    int failed = 0;
    int interrupted = 0;
    double seconds = 0;  // of the judged boards
};

BoardCounts board_counts(const std::vector<SlotView>& slots);

inline int judged_boards(const BoardCounts& counts) {
    return counts.completed + counts.failed;
}

// 0 before any board was judged.
inline double mean_seconds(const BoardCounts& counts) {
    const int judged = judged_boards(counts);
    return judged > 0 ? counts.seconds / judged : 0;
}

// "7 boards, 6 completed, 1 failed, yield 86 %, 10.3 s a board".
std::string counts_text(const BoardCounts& counts);

// "station: 7 boards, 6 completed, 1 failed, yield 86 %, 10.3 s a board".
std::string station_totals(const std::vector<SlotView>& slots);

// The same for one slot at the end: "com1: 3 boards, 3 completed, ...".
std::string slot_totals(const SlotView& slot);
