/*
 * Keeps one optional record store for --record, shared by the slots' threads behind a mutex. Each
 * ended run becomes a BoardRow, stamped with station, adapter, image and timing, and is handed to
 * the store. Rows the store could not write stay in it, are tried again later, and are announced
 * once they are written. Closing the store prints any row still unwritten as JSON on standard
 * output, so none is lost.
 */
#include "cli/board_records.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/host_name.h"
#include "cli/json_lines.h"
#include "cli/run_end.h"
#include "cli/program_output.h"
#include "common/version.h"
#include "image_files/image_format.h"
#include "platform/port_survey.h"
#include "records/record_store.h"
#include "records/record_period.h"
#include "records/row_json.h"

namespace {

// The one recording of this command, opened by --record; the slots of a
// station write their rows from their own threads.
std::optional<RecordStore> recording;
std::mutex recording_lock;

// The adapter behind the device, as the port survey knows it now (a USB
// adapter pulled out mid-run is known no more).
void find_adapter(const std::string& device_path, BoardRow& row) {
    // A run with no device path has no adapter to look up; a path missing from the current survey
    // leaves both adapter fields as BoardRow made them.
    if (device_path.empty()) return;
    for (const SurveyedPort& port : survey_ports()) {
        if (port.device_path == device_path) {
            row.adapter_by_id = port.by_id;
            if (port.usb) row.adapter_serial = port.usb->serial_number;
            return;
        }
    }
}

BoardRow row_of(const RunResult& result, const FlashImage& image) {
    // The host name is looked up once per process and reused for every row.
    static const std::string station = host_name();
    BoardRow row;
    row.station = station;
    row.slot = result.port;
    row.device_path = result.device;
    find_adapter(result.device, row);
    row.image_name = image.name;
    row.image_format = format_word(image.format);
    row.data_bytes = static_cast<int64_t>(image.data_bytes);
    row.image_crc = image.crc;
    row.device_crc = result.device_crc;
    row.result = result_word(result.end);
    row.exit_status = exit_status_of(result.end, result.signal_number);
    row.blocks = result.blocks;
    row.blocks_total = result.blocks_total;
    row.resent_no_reply = result.resent_no_reply;
    row.resent_refused = result.resent_refused;
    row.resent_unreadable = result.resent_unreadable;
    row.tries = result.tries;
    // The run has just ended: it started its seconds ago.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The start is back-dated: a run of 42.5 seconds that ends now started 42.5 seconds before
    // now.
    row.started_at = utc_timestamp(now - result.seconds);
    row.seconds = result.seconds;
    row.message = result.message;
    row.tool_version = DFUT_VERSION;
    return row;
}

}  // namespace

bool open_board_records(const CliOptions& options, std::string& error) {
    // Without a --record target nothing is opened and the command goes on; recording stays empty,
    // so every later call here does nothing.
    if (options.record_target.empty()) return true;
    RecordStore store;
    std::string reason;
    if (!open_record_store(store, options.record_target, reason)) {
        error = "cannot keep records in " + describe_record_target(options.record_target) + ": " + reason;
        return false;
    }
    recording = std::move(store);
    return true;
}

void record_board_run(const RunResult& result, const FlashImage& image) {
    const std::lock_guard<std::mutex> hold(recording_lock);
    if (!recording) return;
    // Messages come only at changes of state: the first failing row after a working store
    // announces the outage, and the first row written while rows were kept announces the return;
    // rows in between say nothing.
    const bool was_writing = recording->unwritten.empty();
    if (record_board(*recording, row_of(result, image))) {
        if (!was_writing) say("the records reach " + describe_record_target(recording->target) + " again");
        return;
    }
    if (was_writing) {
        say("cannot write to " + describe_record_target(recording->target) + ": " + recording->last_error +
            "; the rows are kept and written when it is back");
    }
}

uint64_t queue_board_row(const RunResult& result, const FlashImage& image) {
    static uint64_t rows = 0;
    record_board_run(result, image);
    const std::lock_guard<std::mutex> hold(recording_lock);
    // Numbers rows from 1 in call order while recording; 0 when there is no recording.
    return recording ? ++rows : 0;
}

bool board_row_committed(uint64_t) {
    const std::lock_guard<std::mutex> hold(recording_lock);
    if (!recording || recording->unwritten.empty()) return true;
    // Tries of the kept rows are spaced at least 5 seconds apart across all callers, since
    // last_try is shared; the answer is about all kept rows, not about a single one.
    static auto last_try = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - last_try < std::chrono::seconds(5)) return false;
    last_try = std::chrono::steady_clock::now();
    if (!write_kept_rows(*recording)) return false;
    say("the records reach " + describe_record_target(recording->target) + " again");
    return true;
}

std::string records_waiting_reason() {
    const std::lock_guard<std::mutex> hold(recording_lock);
    if (!recording || recording->unwritten.empty()) return "";
    return "the records cannot be written (" + recording->last_error + "); retrying";
}

void close_board_records() {
    const std::lock_guard<std::mutex> hold(recording_lock);
    if (!recording) return;
    // The target and the last error are read before close_record_store and reset, which end the
    // recording they come from.
    const std::string target = describe_record_target(recording->target);
    const std::string reason = recording->last_error;
    const std::vector<BoardRow> rows = close_record_store(*recording);
    recording.reset();
    if (rows.empty()) return;
    say(std::to_string(rows.size()) + (rows.size() == 1 ? " row" : " rows") + " never reached " + target + " (" +
        reason + "): on standard output as JSON lines instead");
    for (const BoardRow& row : rows) {
        // Each row becomes one JSON line; the flush after the loop pushes them out before the
        // program goes on.
        write_checked(standard_output(), row_json(row) + "\n");
    }
    flush_checked(standard_output());
}
