#pragma once

// One slot of the station: its round of boards (wait for one, update it,
// watch it leave), and what the slots share with the thread that writes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/port_run/run_result.h"
#include "cli/station/station.h"
#include "cli/station/station_view.h"
#include "image_files/flash_image.h"
#include "platform/run_lock.h"

// A board whose run has finished, not yet told by the thread that writes.
struct FinishedBoard {
    size_t slot = 0;
    int board = 0;  // the slot's count, from 1
    RunResult result;
};

// What the slots share with the thread that writes: `slots`, `notes`,
// `finished` and `last_rows` guarded by `lock`.
struct StationShared {
    RunLock lock;
    std::vector<SlotView> slots;
    std::vector<std::string> notes;  // "PORT board K: text" of a run under way, not yet written
    std::vector<FinishedBoard> finished;
    // Each slot's last board's row (0 before any), none while its result
    // waits to be handed on: the next board waits for it to be committed.
    std::vector<std::optional<uint64_t>> last_rows;
    std::atomic<long> boards_taken{0};  // boards whose run began, in all: at most --boards
};

// Slot `index` of the station, on the calling thread, until an end request
// or, with --boards, until that many boards have been taken in all:
//   wait for a board (probes until one answers), run its update (run_port,
//   with --retries), count it and hand it to the thread that writes, then
//   watch the board until the line goes quiet (the board reset into its
//   image or taken off) or another board answers in its place: the CRC of
//   its flash tells them apart. The next board is taken once the last one's
//   row is committed.
// A board that failed gets nothing but queries until it leaves.
// Its trace goes into a file under --trace-dir, or nowhere.
void run_slot(const StationSettings& settings, const FlashImage& image, size_t index, const std::string& trace_name,
              StationShared& shared);
