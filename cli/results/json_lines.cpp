/*
 * Builds one-line JSON for a finished run and for a surveyed port, with keys in insertion order
 * through nlohmann::ordered_json. Both go through dumped, so bytes that are not valid UTF-8 are
 * replaced instead of stopping the output.
 */
#include "cli/results/json_lines.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

const char* state_word(PortState state) {
    switch (state) {
    case PortState::OK:
        return "ok";
    case PortState::IN_USE:
        return "in_use";
    case PortState::NO_PERMISSION:
        return "no_permission";
    case PortState::PRESENT:
        return "present";
    }
    return "";
}

// Names and messages may hold bytes that are no UTF-8 (a file name, a
// device's strings): replaced, never a broken line.
std::string dumped(const Json& json) {
    // Indent -1 keeps the object on one line, and ensure_ascii false leaves valid UTF-8 as it is.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string json_line(const RunResult& result, const FlashImage& image) {
    Json json;
    json["port"] = result.port;
    json["device"] = result.device;
    json["result"] = result_word(result.outcome);
    json["exit_status"] = exit_status_of(result.outcome, result.signal_number);
    // Three sizes of the image: span_bytes, its data_bytes, and under bytes_sent the count of
    // image.blocks.
    json["image"] = {{"name", image.name},
                     {"format", format_word(image.format)},
                     {"bytes", span_bytes(image)},
                     {"data_bytes", image.data_bytes},
                     {"bytes_sent", image.blocks.size()},
                     {"crc", image.crc}};
    // A run that never read the device's CRC writes null, not 0.
    json["device_crc"] = result.device_crc ? Json(*result.device_crc) : Json(nullptr);
    json["blocks"] = result.blocks;
    json["blocks_total"] = result.blocks_total;
    json["resent"] = result.resent;
    json["tries"] = result.tries;
    json["seconds"] = result.seconds;
    json["message"] = result.message;
    return dumped(json);
}

std::string json_line(const SurveyedPort& port) {
    Json json;
    json["port"] = port.name;
    json["device"] = port.device_path;
    json["state"] = state_word(port.state);
    // group is filled only for a port with no permission; for every other state it is null.
    json["group"] = port.state == PortState::NO_PERMISSION ? Json(port.permission.group) : Json(nullptr);
    json["driver"] = port.driver;
    json["by_id"] = port.by_id;
    // usb is null for a port without a USB adapter, so readers can tell it apart from empty
    // strings.
    json["usb"] = port.usb ? Json{{"vendor_id", port.usb->vendor_id},
                                  {"product_id", port.usb->product_id},
                                  {"serial_number", port.usb->serial_number},
                                  {"manufacturer", port.usb->manufacturer},
                                  {"product", port.usb->product}}
                           : Json(nullptr);
    return dumped(json);
}
