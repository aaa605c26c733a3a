/*
 * Runs the production station. Every port becomes a slot, run by run_slot on a thread of its own,
 * while the watching callback runs every WATCH_PERIOD_MS to take the boards that ended, hand them
 * on, redraw the slot lines and feed the page. Slots and writer share StationShared under its
 * lock: finished boards and notes go in, the writer swaps them out and writes back each board's
 * row number. After the threads end, the per-slot totals and notes are said and the exit status is
 * settled.
 */
#include "cli/station/station.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/image/run_image.h"
#include "cli/output/foot_lines.h"
#include "cli/output/program_output.h"
#include "cli/port_run/trace_file.h"
#include "cli/ports/port_adapter.h"
#include "cli/ports/port_argument.h"
#include "cli/station/station_page_feed.h"
#include "cli/station/station_slot.h"
#include "platform/end_requests.h"
#include "platform/microsecond_clock.h"
#include "platform/parallel_runs.h"
#include "platform/port_identity.h"
#include "platform/port_survey.h"

namespace {

// How often the slots' lines are drawn again and ended boards told.
constexpr unsigned WATCH_PERIOD_MS = 100;

// Keeps the foot lines across calls, so each redraw first lifts what the previous one drew.
class StationWriter {
public:
    StationWriter(StationShared& shared, ResultOutlets& outlets, bool redraw, StationPageFeed* page)
        : shared_(shared), outlets_(outlets), page_(page), foot_{redraw, 0} {}

    // Tells the boards that ended since, draws the slots again, and hands
    // the page the station as it stands. The ended boards' results are
    // handed on (their JSON lines, their rows with the adapter survey)
    // outside the slots' lock, so that no slot waits on that work.
    void write_news() {
        std::vector<FinishedBoard> finished;
        {
            const RunLockHold hold(shared_.lock);
            // Swapping empties the shared list in one step. Boards that finish while these results
            // are handed on wait for the next call.
            finished.swap(shared_.finished);
        }
        std::vector<uint64_t> rows;
        for (const FinishedBoard& board : finished) {
            // Rows are pushed in the order of finished, so rows[i] belongs to finished[i].
            rows.push_back(hand_on_result(outlets_, board.result));
        }
        std::vector<SlotView> slots;
        {
            const RunLockHold hold(shared_.lock);
            for (size_t i = 0; i < finished.size(); ++i) {
                // last_rows is indexed by slot. A row number of 0 means no record row was queued.
                shared_.last_rows[finished[i].slot] = rows[i];
            }
            write_news_held(finished);
            // The slots are copied under the lock, so the page is published from that copy after
            // the lock is released.
            if (page_ != nullptr) slots = shared_.slots;
        }
        if (page_ != nullptr) publish_station(*page_, slots, monotonic_microseconds());
    }

private:
    void write_news_held(const std::vector<FinishedBoard>& finished) {
        // The foot is lifted before anything is said, so notes and result lines land above it and
        // the slot lines are drawn below them again.
        lift_foot(foot_);
        for (const std::string& note : shared_.notes) say_above_foot(foot_, note);
        shared_.notes.clear();
        for (const FinishedBoard& board : finished) {
            const RunResult& result = board.result;
            say_above_foot(foot_, result.port + " board " + std::to_string(board.board) + ": " + result.message);
        }
        std::vector<std::string> lines;
        // Slot lines are built only when the foot is redrawn in place.
        if (foot_.redraw) {
            const int64_t now_us = monotonic_microseconds();
            for (const SlotView& slot : shared_.slots) lines.push_back(slot_line(slot, now_us));
        }
        draw_foot(foot_, lines, station_totals(shared_.slots), "slots");
    }

    StationShared& shared_;
    ResultOutlets& outlets_;
    StationPageFeed* page_;
    FootLines foot_;
};

}  // namespace

int run_station(const StationSettings& settings, const FlashImage& image, ResultOutlets& outlets) {
    StationShared shared;
    // One row number per slot, 0 until a board of that slot has been recorded.
    shared.last_rows.assign(settings.ports.size(), uint64_t{0});
    // The port survey is taken once, so each slot's adapter name is fixed when the station starts.
    const std::vector<SurveyedPort> survey = survey_ports();
    for (const std::string& port : settings.ports) {
        SlotView slot;
        slot.port = port;
        slot.adapter = adapter_name(adapter_of(find_port_device(port_path_for(port)).path, survey));
        shared.slots.push_back(slot);
    }
    // The page first: an address that cannot be served ends the command
    // before the station is announced.
    StationPage page;
    std::string page_where;
    if (!settings.serve.empty()) {
        std::string error;
        page = start_station_page(settings.serve, image, page_where, error);
        if (!page) {
            say("cannot serve the station's page at " + settings.serve + ": " + error);
            return exit_code(ExitStatus::NOT_STARTED);
        }
    }
    const size_t count = settings.ports.size();
    say("station of " + std::to_string(count) + (count == 1 ? " slot" : " slots") + " for " +
        describe_run_image(image) +
        (!settings.boards ? "; Ctrl-C ends it"
                         : "; ends after " + std::to_string(*settings.boards) + (*settings.boards == 1 ? " board" : " boards")));
    if (page) {
        say("the station's page: " + page_where);
        // The callback holds `page` by reference, which is why outlets.page is cleared before this
        // function returns.
        outlets.page = [&page](const RunResult& result) { page_board_ended(*page, result); };
    }
    const std::vector<std::string> trace_names = trace_file_names(settings.ports);
    StationWriter writer(shared, outlets, foot_fits_standard_error(), page.get());
    run_in_parallel(
        static_cast<int>(settings.ports.size()),
        [&](int index) {
            const size_t i = static_cast<size_t>(index);
            // Each thread takes its slot by index; trace_names was built from the same list of
            // ports, so the index fits both.
            run_slot(settings, image, i, trace_names[i], shared);
        },
        [&] { writer.write_news(); }, WATCH_PERIOD_MS);

    outlets.page = nullptr;  // the page goes with this call
    int status = outlets.worst_status;
    for (const SlotView& slot : shared.slots) {
        say(slot_totals(slot));
        if (!slot.note.empty()) {
            say(slot.port + ": " + slot.note);
        }
        if (!slot.refused.empty()) {
            say(slot.port + ": " + slot.refused);
            // A refusal in any slot raises the status to not-started at least, whatever its boards
            // did.
            status = std::max(status, exit_code(ExitStatus::NOT_STARTED));
        }
        if (!slot.trace_lost.empty()) {
            say(slot.port + ": " + slot.trace_lost);
            status = std::max(status, exit_code(ExitStatus::OUTPUT_LOST));
        }
    }
    say(station_totals(shared.slots));
    // An end request overrides every board's status: the exit status is 128 plus the signal
    // number, for example 130 for signal 2.
    if (const int signal_number = end_request()) {
        return SIGNALLED_BASE + signal_number;
    }
    return status;
}
