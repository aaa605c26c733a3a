/*
 * Turns a BoardRow into one compact line of JSON for a row the database did not take. row_object
 * maps each field to the key it is loaded under, in insertion order, and unwritten_row_json wraps
 * that object with the doubt flag and the reason before text_of prints it.
 */
#include "records/row_json.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// No indentation keeps it on one line. Invalid UTF-8 in any text is replaced with U+FFFD instead
// of throwing, so a bad adapter serial cannot stop the row from being handed out.
std::string text_of(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json row_object(const BoardRow& row) {
    // An empty adapter serial or by-id path becomes null, so that when the row is loaded the
    // column is NULL rather than an empty string.
    auto unless_empty = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
    Json json;
    json["station"] = row.station;
    json["slot"] = row.slot;
    json["device_path"] = row.device_path;
    json["adapter_serial"] = unless_empty(row.adapter_serial);
    json["adapter_by_id"] = unless_empty(row.adapter_by_id);
    json["image_name"] = row.image_name;
    json["image_format"] = row.image_format;
    json["data_bytes"] = row.data_bytes;
    json["image_crc"] = row.image_crc;
    // A device CRC that was never read becomes null, not 0.
    json["device_crc"] = row.device_crc ? Json(*row.device_crc) : Json(nullptr);
    json["result"] = row.result;
    json["exit_status"] = row.exit_status;
    json["blocks"] = row.blocks;
    json["blocks_total"] = row.blocks_total;
    json["resent_no_reply"] = row.resent_no_reply;
    json["resent_refused"] = row.resent_refused;
    json["resent_unreadable"] = row.resent_unreadable;
    json["tries"] = row.tries;
    json["started_at"] = row.started_at;
    json["seconds"] = row.seconds;
    json["message"] = row.message;
    json["tool_version"] = row.tool_version;
    return json;
}

}  // namespace

std::string unwritten_row_json(const BoardRow& row, bool may_be_in_database, const std::string& reason) {
    Json json;
    json["unwritten_row"] = row_object(row);
    json["may_be_in_database"] = may_be_in_database;
    json["reason"] = reason;
    return text_of(json);
}
