/*
 * Checks status_json, which turns a StationSnapshot and a sequence number into JSON text. Each
 * FieldCase edits a fresh two-slot snapshot, parses the output and compares the value at one JSON
 * pointer. A second test fixes the exact key set of every object. The expectations cover null
 * totals before any board, progress clamped to 0..1, colour names, names kept as given, bytes that
 * are not UTF-8 replaced by U+FFFD, and lists kept in the order given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "station_page/status_json.h"

using Json = nlohmann::json;

namespace {

// The two slots differ only in name (com1, com2), so the order check can tell them apart; the CRC
// 0x315b must come out as the number 12635, not as text.
StationSnapshot two_slots() {
    StationSnapshot snapshot;
    snapshot.station = "bench-7";
    snapshot.image = {"app.hex", "hex", 0x315b};
    SlotTile slot;
    slot.name = "com1";
    slot.state = "waiting for a board";
    snapshot.slots = {slot, slot};
    snapshot.slots[1].name = "com2";
    return snapshot;
}

// One check: `what` names it in failures, `change` edits the snapshot, `pointer` picks the JSON
// value and `expected` is what that value must equal.
struct FieldCase {
    const char* what;
    std::function<void(StationSnapshot&)> change;
    const char* pointer;
    Json expected;
};

TEST(StatusJson, FieldsTellTheStation) {
    // With no boards, yield and mean_seconds are null rather than a division by zero; with totals
    // {4, 3, 1, 10.5}, yield is 3 / 4 = 0.75, as the case's name says, and mean_seconds comes out
    // as given.
    const FieldCase cases[] = {
        {"the layout's version", [](StationSnapshot&) {}, "/status_version", 1},
        {"image CRC as a number", [](StationSnapshot&) {}, "/image/crc", 0x315b},
        {"no yield before a board", [](StationSnapshot&) {}, "/totals/yield", nullptr},
        {"no mean before a board", [](StationSnapshot&) {}, "/totals/mean_seconds", nullptr},
        {"yield of three in four", [](StationSnapshot& s) { s.totals = {4, 3, 1, 10.5}; }, "/totals/yield", 0.75},
        {"mean seconds", [](StationSnapshot& s) { s.totals = {4, 3, 1, 10.5}; }, "/totals/mean_seconds", 10.5},
        {"unknown adapter is null", [](StationSnapshot&) {}, "/slots/0/adapter", nullptr},
        {"known adapter", [](StationSnapshot& s) { s.slots[0].adapter = "FT4Z1A2B"; }, "/slots/0/adapter", "FT4Z1A2B"},
        {"slots keep their order", [](StationSnapshot&) {}, "/slots/1/slot", "com2"},
        {"progress below 0 is 0", [](StationSnapshot& s) { s.slots[0].progress = -0.5; }, "/slots/0/progress", 0.0},
        {"progress above 1 is 1", [](StationSnapshot& s) { s.slots[0].progress = 1.5; }, "/slots/0/progress", 1.0},
        {"waiting colour", [](StationSnapshot&) {}, "/slots/0/colour", "waiting"},
        {"updating colour", [](StationSnapshot& s) { s.slots[0].colour = SlotColour::UPDATING; }, "/slots/0/colour", "updating"},
        {"completed colour", [](StationSnapshot& s) { s.slots[0].colour = SlotColour::COMPLETED; }, "/slots/0/colour", "completed"},
        {"failed colour", [](StationSnapshot& s) { s.slots[0].colour = SlotColour::FAILED; }, "/slots/0/colour", "failed"},
        {"no port colour", [](StationSnapshot& s) { s.slots[0].colour = SlotColour::NO_PORT; }, "/slots/0/colour", "no_port"},
        {"a name is data, kept as given",
         [](StationSnapshot& s) { s.slots[0].name = "<script>alert(1)</script>"; }, "/slots/0/slot",
         "<script>alert(1)</script>"},
        {"a byte that is not UTF-8 is replaced, not fatal",
         [](StationSnapshot& s) { s.image.name = "app\xff.hex"; }, "/image/name", "app\xEF\xBF\xBD.hex"},
        {"newest board first, as given",
         [](StationSnapshot& s) {
             // The later board is listed first and must come out first, so the output keeps the
             // given order and does not sort by time.
             s.recent_boards = {{"com2", "crc_failed", false, 1, 6.3, "2026-12-13T05:07:12Z", "CRC differs"},
                                {"com1", "completed", true, 1, 10.2, "2026-12-13T05:07:09Z", "verified"}};
         },
         "/recent_boards/0/result", "crc_failed"},
        {"a board's tries",
         [](StationSnapshot& s) {
             // A board that gave up after three tries keeps its count of 3 in the output.
             s.recent_boards = {{"com1", "gave_up", false, 3, 31.5, "2026-12-13T05:07:12Z", "no reply"}};
         },
         "/recent_boards/0/tries", 3},
        {"quarter hours with failures",
         [](StationSnapshot& s) { s.quarter_hours = {{"2026-12-13T05:00:00Z", 9, 2}}; }, "/quarter_hours/0",
         Json({{"start", "2026-12-13T05:00:00Z"}, {"boards", 9}, {"failed", 2}})},
    };
    // Each case starts from a new snapshot, so no change carries over into the next case.
    for (const FieldCase& c : cases) {
        StationSnapshot snapshot = two_slots();
        c.change(snapshot);
        // json.at throws when the pointer names no value, so a missing field fails the case with
        // an exception instead of a mismatch.
        Json json = Json::parse(status_json(snapshot, 7));
        EXPECT_EQ(json.at(Json::json_pointer(c.pointer)), c.expected) << c.what;
        // Sequence 7 is checked in every case, which shows the number passed in is written
        // unchanged whatever the snapshot holds.
        EXPECT_EQ(json.at("sequence"), 7) << c.what;
    }
}

// An added or a missing key fails this test, even when every value checked above is right.
TEST(StatusJson, EveryDocumentedFieldIsThere) {
    StationSnapshot snapshot = two_slots();
    // One recent board and one quarter hour are filled in, so that element 0 exists for the key
    // checks below.
    snapshot.recent_boards = {{"com1", "completed", true, 1, 10.2, "2026-12-13T05:07:09Z", "verified"}};
    snapshot.quarter_hours = {{"2026-12-13T05:00:00Z", 1, 0}};
    Json json = Json::parse(status_json(snapshot, 1));
    // Keys are sorted before comparing, so only which keys exist matters, not the order they come
    // in.
    auto keys = [](const Json& object) {
        std::vector<std::string> names;
        for (auto& item : object.items()) names.push_back(item.key());
        std::sort(names.begin(), names.end());
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(keys(json), (Names{"image", "quarter_hours", "recent_boards", "sequence", "slots", "station",
                                 "status_version", "totals"}));
    EXPECT_EQ(keys(json["image"]), (Names{"crc", "format", "name"}));
    EXPECT_EQ(keys(json["totals"]), (Names{"boards", "completed", "failed", "mean_seconds", "yield"}));
    EXPECT_EQ(keys(json["slots"][0]), (Names{"adapter", "boards_done", "boards_failed", "colour", "message",
                                             "progress", "seconds", "slot", "state"}));
    EXPECT_EQ(keys(json["recent_boards"][0]), (Names{"completed", "finished_at", "message", "result", "seconds",
                                                     "slot", "tries"}));
    EXPECT_EQ(keys(json["quarter_hours"][0]), (Names{"boards", "failed", "start"}));
}

}  // namespace
