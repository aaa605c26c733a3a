#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the station's page shows, as the station fills it in: a plain copy,
// taken whenever something changes, so that the page never reaches into the
// slots themselves.

// The colour a slot's tile wears; the page and /status.json use the word.
// A slot whose port is not there (an adapter unplugged) has a colour of its
// own: nothing failed on a board, the operator has a cable to look at.
enum class SlotColour { WAITING, UPDATING, COMPLETED, FAILED, NO_PORT };

// One slot as its tile shows it (cli/ has a SlotView of its own: the
// station's working view, from which this is filled).
struct SlotTile {
    std::string name;         // the port as given on the command line
    std::string adapter;      // the adapter's serial number or by-id name; empty when unknown
    std::string state;        // in words: "waiting for a board", "failed: take the board off"
    SlotColour colour = SlotColour::WAITING;
    double progress = 0;      // 0..1 of this board's blocks
    double seconds = 0;       // this board's seconds so far
    int boards_done = 0;
    int boards_failed = 0;
    std::string message;      // the last board's last message
};

struct ImageView {
    std::string name;
    std::string format;  // "bin", "hex", "srec", "elf"
    uint16_t crc = 0;
};

struct StationTotals {
    int boards = 0;
    int completed = 0;
    int failed = 0;
    double mean_seconds = 0;  // of the boards run to their end
};

// One finished board among the last few.
struct BoardOutcome {
    std::string slot;
    std::string result;       // the JSON lines' word: "completed", "crc_failed" ...
    bool completed = false;
    int tries = 1;            // runs of the update on this board, --retries counting
    double seconds = 0;
    std::string finished_at;  // UTC, "2026-12-13T04:50:27Z"
    std::string message;
};

// Boards that ended in one quarter of an hour, for the chart.
struct QuarterHour {
    std::string start;  // UTC, "2026-12-13T04:45:00Z"
    int boards = 0;
    int failed = 0;
};

struct StationSnapshot {
    std::string station;  // the host name
    ImageView image;
    std::vector<SlotTile> slots;
    StationTotals totals;
    std::vector<BoardOutcome> recent_boards;  // newest first
    std::vector<QuarterHour> quarter_hours;   // oldest first
};
