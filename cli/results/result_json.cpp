/*
 * Renders a finished run and its image as one JSON object for --json, in the order the keys are
 * set, through json_text.
 */
#include "cli/results/result_json.h"

#include "cli/output/json_text.h"

std::string json_line(const RunResult& result, const FlashImage& image) {
    Json json;
    json["port"] = result.port;
    json["device"] = result.device;
    json["result"] = result_word(result.outcome);
    // exit_status is the exit code this run's outcome alone would give.
    json["exit_status"] = exit_status_of(result.outcome, result.signal_number);
    json["image"] = {{"name", image.name},
                     {"format", format_word(image.format)},
                     {"bytes", span_bytes(image)},
                     {"data_bytes", image.data_bytes},
                     {"bytes_sent", image.blocks.size()},
                     {"crc", image.crc}};
    // device_crc is null when the run never got the device's CRC.
    json["device_crc"] = result.device_crc ? Json(*result.device_crc) : Json(nullptr);
    json["blocks"] = result.blocks;
    json["blocks_total"] = result.blocks_total;
    json["resent"] = result.resent;
    json["tries"] = result.tries;
    json["seconds"] = result.seconds;
    json["message"] = result.message;
    return json_text(json);
}
