// The station's words for its slots and totals, on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/station/station_view.h"

namespace {

// Only the port, counts and seconds are set; adapter, state and progress keep SlotView's defaults
// unless a test sets them.
SlotView slot(const char* port, int completed, int failed, int interrupted, double seconds) {
    SlotView view;
    view.port = port;
    view.completed = completed;
    view.failed = failed;
    view.interrupted = interrupted;
    view.seconds = seconds;
    return view;
}

TEST(StationView, TotalsCountYieldAndMeanOverJudgedBoards) {
    struct Case {
        std::vector<SlotView> slots;
        const char* totals;
    };
    // Boards count all three kinds, but yield and mean use only completed and failed: 2 of 3 gives
    // 67 %, and 30 s over 3 boards gives 10.0 s. With no judged board, both are left out; 10.25 s
    // shows as 10.2.
    const Case cases[] = {
        {{}, "station: 0 boards, 0 completed, 0 failed"},
        {{slot("com1", 1, 0, 0, 10.25)}, "station: 1 board, 1 completed, 0 failed, yield 100 %, 10.2 s a board"},
        // Two of three: the yield rounds, the interrupted board stays out of yield and mean.
        {{slot("com1", 2, 0, 1, 20), slot("com2", 0, 1, 0, 10)},
         "station: 4 boards, 2 completed, 1 failed, 1 interrupted, yield 67 %, 10.0 s a board"},
        {{slot("com1", 0, 0, 2, 0)}, "station: 2 boards, 0 completed, 0 failed, 2 interrupted"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(station_totals(c.slots), c.totals);
    }
    // 8 s over 4 judged boards gives 2.0 s, and 3 of 4 gives 75 %.
    EXPECT_EQ(slot_totals(slot("com7", 3, 1, 0, 8)), "com7: 4 boards, 3 completed, 1 failed, yield 75 %, 2.0 s a board");
}

TEST(StationView, SlotLineShowsStateProgressAndTheBoardsSeconds) {
    SlotView view = slot("com1", 4, 1, 0, 0);
    view.adapter = "A1B2C3";
    view.state = SlotState::UPDATING;
    view.job_state = Programming;
    view.offset = 512;
    view.image_size = 2048;
    view.board_started_us = 1000000;
    // 512 of 2048 bytes is 25 %; 3500000 minus the board's start of 1000000 µs is 2.5 s.
    const std::string line = slot_line(view, 3500000);
    EXPECT_EQ(line, "com1     A1B2C3               writing 25 %                   2.5 s  done 4  failed 1");

    // A failed slot drops progress and seconds, and an empty adapter shows as "-".
    view.state = SlotState::LEAVING_FAILED;
    view.adapter.clear();
    EXPECT_EQ(slot_line(view, 3500000),
              "com1     -                    failed: take the board off            done 4  failed 1");
}

}  // namespace
