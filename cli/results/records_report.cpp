/*
 * Answers --records. It parses the --since and --until bounds, reads per-image, per-slot totals
 * from the database, and prints them as JSON lines or as a fixed-width table. Bad bounds are
 * refused as argument errors before any connection. A failed read gives a not-started exit status,
 * or an interrupted one when an end request broke it off.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/output/json_text.h"
#include "cli/output/printable_text.h"
#include "cli/output/program_output.h"
#include "cli/port_run/run_outcome.h"
#include "cli/port_run/run_end_requests.h"
#include "cli/results/board_records.h"
#include "platform/end_requests.h"
#include "records/record_period.h"
#include "records/record_store.h"
#include "records/totals_reading.h"

namespace {

double yield_percent(const BoardTotals& totals) {
    // No boards gives 0 rather than dividing by zero; 3 completed of 4 boards gives 75.0.
    return totals.boards == 0 ? 0 : 100.0 * static_cast<double>(totals.completed) / static_cast<double>(totals.boards);
}

std::string json_line(const BoardTotals& totals) {
    Json json;
    json["image"] = totals.image_name;
    json["slot"] = totals.slot;
    json["boards"] = totals.boards;
    json["completed"] = totals.completed;
    json["failed"] = totals.failed;
    json["yield_percent"] = yield_percent(totals);
    json["mean_seconds"] = totals.mean_seconds;
    json["not_started"] = totals.not_started;
    return json_text(json) + "\n";
}

// Columns as wide as their widest entry, the figures to the right.
std::string table(const std::vector<BoardTotals>& rows) {
    // The starting widths are the heading lengths, "IMAGE" 5 and "SLOT" 4, so short names still
    // line up under them.
    size_t image_width = 5;
    size_t slot_width = 4;
    for (const BoardTotals& row : rows) {
        image_width = std::max(image_width, printable(row.image_name).size());
        slot_width = std::max(slot_width, printable(row.slot).size());
    }
    const int image_column = static_cast<int>(image_width);
    const int slot_column = static_cast<int>(slot_width);
    char line[1024];
    std::snprintf(line, sizeof line, "%-*s  %-*s  %7s  %9s  %6s  %6s  %9s  %8s\n", image_column, "IMAGE",
                  slot_column, "SLOT", "BOARDS", "COMPLETED", "FAILED", "YIELD", "MEAN S", "NO BOARD");
    std::string text = line;
    for (const BoardTotals& row : rows) {
        const std::string image = printable(row.image_name);
        const std::string slot = printable(row.slot);
        // The yield is %5.1f plus a percent sign, six characters under the %6s YIELD heading, for
        // example " 75.0%".
        std::snprintf(line, sizeof line, "%-*s  %-*s  %7lld  %9lld  %6lld  %5.1f%%  %9.1f  %8lld\n", image_column,
                      image.c_str(), slot_column, slot.c_str(), static_cast<long long>(row.boards),
                      static_cast<long long>(row.completed), static_cast<long long>(row.failed), yield_percent(row),
                      row.mean_seconds, static_cast<long long>(row.not_started));
        text += line;
    }
    return text;
}

}  // namespace

int show_board_records(const RecordsQuery& query) {
    RecordPeriod period;
    std::string error;
    // An empty bound is not parsed and leaves that side of the period open.
    if ((!query.since.empty() && !parse_period_bound(query.since, false, period.since, error)) ||
        (!query.until.empty() && !parse_period_bound(query.until, true, period.until, error))) {
        return refuse_arguments(error);
    }
    // Both in the same fixed form: compared as text, compared in time.
    if (!period.since.empty() && !period.until.empty() && period.since >= period.until) {
        return refuse_arguments("--since " + query.since + " is not before --until " + query.until +
                                ": no run can start in that period");
    }
    std::vector<BoardTotals> totals;
    // End requests are caught before reading, so Ctrl-C can end the database read through the
    // give-up check passed below.
    catch_end_requests_for_runs();
    if (!read_board_totals(query.source, period, [] { return end_request() != 0; }, totals, error)) {
        say("cannot read the records of " + describe_record_target(query.source) + ": " +
            hide_password(query.source, error));
        // A read broken off by an end request exits as interrupted by that request; any other
        // failure exits as not started.
        return end_request() != 0 ? exit_status_of(RunOutcome::INTERRUPTED, end_request()) : exit_code(ExitStatus::NOT_STARTED);
    }
    if (query.json) {
        for (const BoardTotals& row : totals) write_checked(standard_output(), json_line(row));
    } else if (totals.empty()) {
        say("no board runs recorded in that period");
    } else {
        write_checked(standard_output(), table(totals));
    }
    return exit_code(ExitStatus::COMPLETED);
}
