/*
 * Connects the --record database and turns each finished run into a row for it. open_board_records
 * must succeed before queue_board_row hands rows to the single file-scope writer, which writes
 * them on its own thread. board_row_committed and records_waiting_reason read its progress.
 * close_board_records stops it, prints any rows it could not write, and clears it. With no target
 * the writer is never made, and every call does nothing or reports nothing pending.
 */
#include "cli/results/board_records.h"
#include "cli/results/board_row_of.h"

#include <chrono>
#include <memory>
#include <vector>

#include "cli/output/program_output.h"
#include "cli/port_run/run_outcome.h"
#include "cli/ports/port_adapter.h"
#include "cli/results/host_name.h"
#include "common/version.h"
#include "image_files/image_format.h"
#include "platform/end_requests.h"
#include "platform/port_survey.h"
#include "records/record_period.h"
#include "records/record_writer.h"
#include "records/row_json.h"

namespace {

// The one recording of this command, opened by --record: runs and a
// station's slots hand it their rows from their own threads.
std::unique_ptr<RecordWriter> recording;

// Every wait on the database ends on Ctrl-C (or any end request).
bool ending() { return end_request() != 0; }

}  // namespace

BoardRow board_row_of(const RunResult& result, const FlashImage& image, const std::string& station) {
    BoardRow row;
    row.station = station;
    row.slot = result.port;
    row.device_path = result.device;
    // As the port survey knows it now: a USB adapter pulled out mid-run is known no more.
    if (!result.device.empty()) {
        const PortAdapter adapter = adapter_of(result.device, survey_ports());
        row.adapter_by_id = adapter.by_id;
        row.adapter_serial = adapter.serial_number;
    }
    row.image_name = image.name;
    row.image_format = format_word(image.format);
    row.data_bytes = static_cast<int64_t>(image.data_bytes);
    row.image_crc = image.crc;
    row.device_crc = result.device_crc;
    row.result = result_word(result.outcome);
    row.exit_status = exit_status_of(result.outcome, result.signal_number);
    row.blocks = result.blocks;
    row.blocks_total = result.blocks_total;
    row.resent_no_reply = result.resent_no_reply;
    row.resent_refused = result.resent_refused;
    row.resent_unreadable = result.resent_unreadable;
    row.tries = result.tries;
    // The run has just ended: it started its seconds ago.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The start is worked back from now: a run of 12.5 s that ends now started 12.5 s ago.
    row.started_at = utc_timestamp(now - result.seconds);
    row.seconds = result.seconds;
    row.message = result.message;
    row.tool_version = DFUT_VERSION;
    return row;
}

bool open_board_records(const std::string& target, std::string& error) {
    if (target.empty()) return true;
    RecordStore store;
    // The store is moved into the writer below, so its give_up check goes with it to the writer's
    // thread.
    store.give_up = ending;
    std::string reason;
    if (!open_record_store(store, target, reason)) {
        error = "cannot keep records in " + describe_record_target(target) + ": " + reason;
        return false;
    }
    if (!store.note.empty()) say(store.note);
    recording = std::make_unique<RecordWriter>();
    recording->say = say;
    start_record_writer(*recording, std::move(store));
    return true;
}

uint64_t queue_board_row(const RunResult& result, const FlashImage& image) {
    // Without a recording no row is built at all, and 0 means there is nothing to wait for.
    return recording ? hand_row(*recording, board_row_of(result, image, host_name())) : 0;
}

bool board_row_committed(uint64_t number) { return !recording || row_committed(*recording, number); }

std::string records_waiting_reason() { return recording ? rows_waiting_reason(*recording) : ""; }

void close_board_records() {
    if (!recording) return;
    const std::string target = describe_record_target(recording->store.target);
    std::string reason;
    const std::vector<UnwrittenRow> rows = stop_record_writer(
        *recording,
        [&](size_t left) {
            say("writing " + std::to_string(left) + (left == 1 ? " row" : " rows") + " to " + target +
                " before ending; Ctrl-C hands them out here instead");
        },
        reason);
    // The writer is gone before the leftover rows are printed, so later calls see no recording.
    recording.reset();
    if (rows.empty()) return;
    say(std::to_string(rows.size()) + (rows.size() == 1 ? " row" : " rows") + " never reached " + target + " (" +
        reason + "): on standard output as JSON lines instead");
    for (const UnwrittenRow& kept : rows) {
        write_checked(standard_output(), unwritten_row_json(kept.row, kept.may_be_in_database, reason) + "\n");
    }
    flush_checked(standard_output());
}
