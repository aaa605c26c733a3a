/*
 * Turns slot views into the words the station shows. state_text picks a phrase from a slot's state
 * and, while it updates, from its job's progress; slot_line sets that phrase in a fixed-width row
 * with the port, adapter, elapsed seconds and counts. board_counts sums the slots' figures, which
 * counts_text puts in words with yield and mean over judged boards, and station_totals and
 * slot_totals add a prefix.
 */
#include "cli/station/station_view.h"

#include <cstdio>

std::string state_text(const SlotView& slot) {
    switch (slot.state) {
    case SlotState::WAITING:
        return "waiting for a board";
    case SlotState::UPDATING:
        // Job states before Programming read as linking; those after it, or Programming with no
        // image size known, read as checking.
        if (slot.job_state < Programming) return "linking";
        if (slot.job_state == Programming && slot.image_size > 0) {
            // The product is taken in 64 bits so that 100 times a large offset stays exact: an
            // offset of 20480 in 51200 gives 40 %.
            return "writing " + std::to_string(100LL * slot.offset / slot.image_size) + " %";
        }
        return "checking";
    case SlotState::LEAVING_DONE:
        return "done: take the board off";
    case SlotState::LEAVING_FAILED:
        return "failed: take the board off";
    case SlotState::NO_PORT:
        return "no port: " + slot.note;
    case SlotState::PAUSED:
        return "paused: " + slot.note;
    case SlotState::ENDED:
        return "ended";
    }
    return "";
}

std::string counts_text(const BoardCounts& counts) {
    const int judged = judged_boards(counts);
    // Interrupted boards count in the total but stay out of the yield and the mean.
    const int boards = judged + counts.interrupted;
    std::string text = std::to_string(boards) + (boards == 1 ? " board, " : " boards, ") +
                       std::to_string(counts.completed) + " completed, " + std::to_string(counts.failed) + " failed";
    if (counts.interrupted > 0) {
        text += ", " + std::to_string(counts.interrupted) + " interrupted";
    }
    if (judged > 0) {
        char figures[64];
        // For 6 completed and 1 failed this gives a yield of 86 % (6 of 7, rounded).
        std::snprintf(figures, sizeof figures, ", yield %.0f %%, %.1f s a board",
                      100.0 * counts.completed / judged, mean_seconds(counts));
        text += figures;
    }
    return text;
}

std::string slot_line(const SlotView& slot, int64_t now_us) {
    char seconds[32] = "";
    if (slot.state == SlotState::UPDATING) {
        std::snprintf(seconds, sizeof seconds, "%5.1f s",
                      static_cast<double>(now_us - slot.board_started_us) / 1e6);
    }
    char line[256];
    // The adapter is cut to 20 characters to keep the columns aligned, and the whole row is cut to
    // the buffer's 255 characters.
    std::snprintf(line, sizeof line, "%-8s %-20.20s %-28s %7s  done %d  failed %d", slot.port.c_str(),
                  slot.adapter.empty() ? "-" : slot.adapter.c_str(), state_text(slot).c_str(), seconds,
                  slot.completed, slot.failed);
    return line;
}

BoardCounts board_counts(const std::vector<SlotView>& slots) {
    BoardCounts counts;
    for (const SlotView& slot : slots) {
        counts.completed += slot.completed;
        counts.failed += slot.failed;
        counts.interrupted += slot.interrupted;
        counts.seconds += slot.seconds;
    }
    return counts;
}

std::string station_totals(const std::vector<SlotView>& slots) {
    return "station: " + counts_text(board_counts(slots));
}

std::string slot_totals(const SlotView& slot) {
    // The one slot is wrapped in a vector so that board_counts and counts_text serve it as they
    // serve the station.
    return slot.port + ": " + counts_text(board_counts({slot}));
}
