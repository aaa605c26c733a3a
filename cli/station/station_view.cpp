#include "cli/station/station_view.h"

#include <cstdio>

std::string state_text(const SlotView& slot) {
    switch (slot.state) {
    case SlotState::WAITING:
        return "waiting for a board";
    case SlotState::UPDATING:
        if (slot.job_state < Programming) return "linking";
        if (slot.job_state == Programming && slot.image_size > 0) {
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

namespace {

struct Counts {
    int completed = 0;
    int failed = 0;
    int interrupted = 0;
    double seconds = 0;
};

void add(Counts& counts, const SlotView& slot) {
    counts.completed += slot.completed;
    counts.failed += slot.failed;
    counts.interrupted += slot.interrupted;
    counts.seconds += slot.seconds;
}

std::string counts_text(const Counts& counts) {
    const int judged = counts.completed + counts.failed;
    const int boards = judged + counts.interrupted;
    std::string text = std::to_string(boards) + (boards == 1 ? " board, " : " boards, ") +
                       std::to_string(counts.completed) + " completed, " + std::to_string(counts.failed) + " failed";
    if (counts.interrupted > 0) {
        text += ", " + std::to_string(counts.interrupted) + " interrupted";
    }
    if (judged > 0) {
        char figures[64];
        std::snprintf(figures, sizeof figures, ", yield %.0f %%, %.1f s a board",
                      100.0 * counts.completed / judged, counts.seconds / judged);
        text += figures;
    }
    return text;
}

}  // namespace

std::string slot_line(const SlotView& slot, int64_t now_us) {
    char seconds[32] = "";
    if (slot.state == SlotState::UPDATING) {
        std::snprintf(seconds, sizeof seconds, "%5.1f s",
                      static_cast<double>(now_us - slot.board_started_us) / 1e6);
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-8s %-20.20s %-28s %7s  done %d  failed %d", slot.port.c_str(),
                  slot.adapter.empty() ? "-" : slot.adapter.c_str(), state_text(slot).c_str(), seconds,
                  slot.completed, slot.failed);
    return line;
}

std::string station_totals(const std::vector<SlotView>& slots) {
    Counts counts;
    for (const SlotView& slot : slots) {
        add(counts, slot);
    }
    return "station: " + counts_text(counts);
}

std::string slot_totals(const SlotView& slot) {
    Counts counts;
    add(counts, slot);
    return slot.port + ": " + counts_text(counts);
}
