/*
 * Turns a StationSnapshot into the one-line /status.json text with nlohmann::json. Each slot,
 * recent board and quarter hour becomes an object in its own array, and the totals gain a yield.
 * The whole is then dumped compactly, with bytes that are not UTF-8 replaced. colour_word gives
 * the enum's word and is shared with the page's style classes.
 */
#include "station_page/status_json.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

const char* colour_word(SlotColour colour) {
    switch (colour) {
    case SlotColour::WAITING: return "waiting";
    case SlotColour::UPDATING: return "updating";
    case SlotColour::COMPLETED: return "completed";
    case SlotColour::FAILED: return "failed";
    case SlotColour::NO_PORT: return "no_port";
    }
    // Reached only by a value that is none of the five named colours; such a slot then reads as
    // waiting.
    return "waiting";
}

namespace {

Json slot_json(const SlotTile& slot) {
    return {{"slot", slot.name},
            {"adapter", slot.adapter.empty() ? Json(nullptr) : Json(slot.adapter)},
            {"state", slot.state},
            {"colour", colour_word(slot.colour)},
            {"progress", slot.progress < 0 ? 0.0 : slot.progress > 1 ? 1.0 : slot.progress},
            {"seconds", slot.seconds},
            {"boards_done", slot.boards_done},
            {"boards_failed", slot.boards_failed},
            {"message", slot.message}};
}

Json totals_json(const StationTotals& totals) {
    // No yield before the first board: 0 % would read as a disaster.
    Json yield = totals.boards > 0 ? Json(double(totals.completed) / totals.boards) : Json(nullptr);
    // mean_seconds is null under the same condition as yield, so both appear together; with 7
    // completed of 8 boards, yield is 0.875.
    return {{"boards", totals.boards},
            {"completed", totals.completed},
            {"failed", totals.failed},
            {"yield", yield},
            {"mean_seconds", totals.boards > 0 ? Json(totals.mean_seconds) : Json(nullptr)}};
}

Json board_json(const BoardOutcome& board) {
    return {{"slot", board.slot},
            {"result", board.result},
            {"completed", board.completed},
            {"tries", board.tries},
            {"seconds", board.seconds},
            {"finished_at", board.finished_at},
            {"message", board.message}};
}

}  // namespace

// Each array starts as Json::array(), so a snapshot with no slots, boards or quarters still gives
// [] rather than null.
std::string status_json(const StationSnapshot& snapshot, uint64_t sequence) {
    Json slots = Json::array();
    for (const SlotTile& slot : snapshot.slots) slots.push_back(slot_json(slot));
    Json boards = Json::array();
    for (const BoardOutcome& board : snapshot.recent_boards) boards.push_back(board_json(board));
    Json quarters = Json::array();
    for (const QuarterHour& quarter : snapshot.quarter_hours)
        quarters.push_back({{"start", quarter.start}, {"boards", quarter.boards}, {"failed", quarter.failed}});

    // crc goes out as a plain number from 0 to 65535, not as hex text.
    Json json = {{"status_version", 1},
                 {"sequence", sequence},
                 {"station", snapshot.station},
                 {"image", {{"name", snapshot.image.name},
                            {"format", snapshot.image.format},
                            {"crc", snapshot.image.crc}}},
                 {"totals", totals_json(snapshot.totals)},
                 {"slots", std::move(slots)},
                 {"recent_boards", std::move(boards)},
                 {"quarter_hours", std::move(quarters)}};
    // Names come from the command line and the file system: replace what is
    // not UTF-8 rather than fail the whole page over one byte.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}
