#include "cli/campaigns/linux/campaign_worker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "campaigns/campaign_queue.h"
#include "cli/output/checked_output.h"
#include "cli/output/program_output.h"
#include "cli/port_run/port_tries.h"
#include "cli/port_run/run_end_requests.h"
#include "cli/ports/port_argument.h"
#include "cli/results/board_row_of.h"
#include "cli/results/result_json.h"
#include "cli/output/foot_lines.h"
#include "cli/station/station_view.h"
#include "platform/microsecond_clock.h"
#include "common/trace.h"
#include "platform/end_requests.h"
#include "records/record_store.h"
#include "records/row_json.h"

namespace {

using Clock = std::chrono::steady_clock;

// A worker without ports serves this many network lines at once.
constexpr size_t URL_LINES = 8;
// Leases are renewed well within JOB_LEASE_SECONDS.
constexpr auto RENEW_PERIOD = std::chrono::seconds(5);
// Jobs whose lease passed send no notification: looked for this often.
constexpr auto CLAIM_PERIOD = std::chrono::seconds(2);
// How long a wait for news lasts before the lines are looked at again.
constexpr auto LOOK_PERIOD = std::chrono::milliseconds(100);
// While the database is away it is tried again after a growing delay.
constexpr auto RECONNECT_FIRST = std::chrono::milliseconds(500);
constexpr auto RECONNECT_MOST = std::chrono::seconds(8);
// After an end request, what the boards did has this long to reach the database.
constexpr auto LAST_WRITES = std::chrono::seconds(10);
// What the boards did goes into the database this many at a time.
constexpr size_t ENDS_AT_ONCE = 64;
// A try after the first: the board answered a moment ago.
constexpr double RETRY_LINK_S = 5;

// Every wait on the database ends on an end request, but for the last
// writes, which have LAST_WRITES from it.
std::atomic<int64_t> last_writes_until_ns{0};

bool give_up() {
    if (end_request() == 0) return false;
    const int64_t until = last_writes_until_ns.load();
    return until == 0 || Clock::now().time_since_epoch().count() > until;
}

enum class LineStage { IDLE, ASSIGNED, FINISHED };

// One line of the worker and the job it runs, handed between the thread that
// talks to the database and the line's own thread under Worker::lock.
struct WorkerLine {
    size_t index = 0;  // among the worker's lines
    std::string port;  // as given; empty: a network line of URL targets
    LineStage stage = LineStage::IDLE;
    ClaimedJob job;
    std::shared_ptr<const FlashImage> image;
    std::optional<RunResult> result;  // none: the job was never run (the worker ended first)
    BoardRow row;                     // the run's row, made as it ended
    std::thread thread;
};

struct Worker {
    const WorkerSettings& settings;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<WorkerLine>> lines;
    // What the runs under way said, for the thread that writes: standard
    // output and standard error are its alone.
    std::vector<std::string> notes;
    std::vector<SlotView> views;  // each line as it is shown, and its boards
    bool stopping = false;
};

// A run's lines as the worker shows them: "TARGET: text", the image line
// (the first, said by every run) left out.
struct LineOutput {
    Worker& worker;
    size_t index;  // of the line
    std::string target;
    bool image_line_seen = false;
};

void tell_note(LineOutput& output, const std::string& text) {
    const std::lock_guard<std::mutex> hold(output.worker.lock);
    output.worker.notes.push_back(output.target + ": " + text);
}

void line_text(void* state, const std::string& text) {
    LineOutput& output = *static_cast<LineOutput*>(state);
    if (!output.image_line_seen) {
        output.image_line_seen = true;
        return;
    }
    tell_note(output, text);
}

void line_notice(void* state, const std::string& text) { tell_note(*static_cast<LineOutput*>(state), text); }

void line_progress(void* state, const UpdateJob& job) {
    LineOutput& output = *static_cast<LineOutput*>(state);
    const std::lock_guard<std::mutex> hold(output.worker.lock);
    SlotView& view = output.worker.views[output.index];
    view.job_state = job.state;
    view.offset = job.offset;
    view.image_size = job.image_size;
}

const RunOutputOperations LINE_OUTPUT{line_text, line_notice, line_progress, nullptr};

void serve_line(Worker& worker, WorkerLine& line, size_t index) {
    set_trace_enabled(false);
    for (;;) {
        std::unique_lock<std::mutex> hold(worker.lock);
        worker.changed.wait(hold, [&] { return line.stage == LineStage::ASSIGNED || worker.stopping; });
        if (line.stage != LineStage::ASSIGNED) return;
        const ClaimedJob job = line.job;
        const std::shared_ptr<const FlashImage> image = line.image;
        hold.unlock();
        std::optional<RunResult> result;
        BoardRow row;
        if (end_request() == 0) {
            LineOutput state{worker, index, job.target};
            RunOutput output{&LINE_OUTPUT, &state, nullptr};
            result = run_port_tries(worker.settings.run, job.port, *image, output, RETRY_LINK_S);
            row = board_row_of(*result, *image, worker.settings.host);
        }
        hold.lock();
        line.result = result;
        line.row = std::move(row);
        line.stage = LineStage::FINISHED;
        worker.changed.notify_all();
    }
}

// The state a run leaves its job in; none: back to waiting.
std::optional<CampaignJobState> job_state_after(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::COMPLETED:
        // Checked first: a device that held the image was sent no block.
        return result.blocks == 0 ? CampaignJobState::ALREADY_CURRENT : CampaignJobState::COMPLETED;
    case RunOutcome::NOT_STARTED:
    case RunOutcome::NO_LINK:
        return CampaignJobState::UNREACHABLE;
    case RunOutcome::INTERRUPTED:
        return std::nullopt;
    default:
        return CampaignJobState::FAILED;
    }
}

// The database side of the worker: its connection, what waits to be
// written, and when it last did what.
struct Desk {
    PostgresConnection* connection = nullptr;
    std::deque<JobEnd> unwritten;
    // How many of the first unwritten ends were sent in a transaction whose
    // answer was given up on: they may be in the database.
    size_t in_doubt = 0;
    std::map<std::string, std::shared_ptr<const FlashImage>> images;  // by SHA-256
    std::vector<std::string> told;  // to be said above the lines' view
    FootLines foot{foot_fits_standard_error(), 0};
    Clock::time_point next_connect{};
    Clock::duration reconnect_delay = RECONNECT_FIRST;
    Clock::time_point next_renewal{};
    Clock::time_point next_claim{};
    bool claim_now = true;
    std::string away;  // why the database is away, once said; empty while it is there
};

void drop_connection(Desk& desk, const WorkerSettings& settings, const std::string& error) {
    close_postgres_connection(desk.connection);
    desk.connection = nullptr;
    const std::string reason = hide_password(settings.database, error);
    if (desk.away != reason) {
        desk.told.push_back("the database is away (" + reason + "): boards under way go on, what they did is kept for it, and no "
            "job is claimed until it is back");
    }
    desk.away = reason;
    desk.next_connect = Clock::now() + desk.reconnect_delay;
    desk.reconnect_delay = std::min<Clock::duration>(desk.reconnect_delay * 2, RECONNECT_MOST);
}

// Connects, holds the worker's HOST and listens for jobs. The first time,
// the jobs a worker of this HOST left running (it died) go back.
bool connect_desk(Desk& desk, const WorkerSettings& settings, bool first, std::string& error) {
    PostgresConnection* connection = open_campaign_database(settings.database, give_up, error);
    if (connection == nullptr) return false;
    bool taken = false;
    long long released = 0;
    bool ready = take_worker_host(*connection, settings.host, taken, error);
    if (ready && !taken) {
        error = "another worker calls itself " + settings.host +
                ", and holds the name while its connection to the database lives";
        ready = false;
    }
    ready = ready && (!first || release_host_jobs(*connection, settings.host, released, error)) &&
            listen_for_jobs(*connection, error);
    if (!ready) {
        close_postgres_connection(connection);
        return false;
    }
    if (released > 0) {
        desk.told.push_back(std::to_string(released) + (released == 1 ? " job" : " jobs") + " that an earlier worker called " +
            settings.host + " left under way went back to waiting");
    }
    desk.connection = connection;
    desk.reconnect_delay = RECONNECT_FIRST;
    desk.next_renewal = Clock::now();
    desk.claim_now = true;
    if (!desk.away.empty()) desk.told.push_back("the database is back");
    desk.away.clear();
    return true;
}

// Writes what the boards did, oldest first, in transactions of up to
// ENDS_AT_ONCE; false when the database failed.
bool write_ends(Desk& desk, const WorkerSettings& settings) {
    while (!desk.unwritten.empty()) {
        const size_t count = std::min(desk.unwritten.size(), ENDS_AT_ONCE);
        const std::vector<JobEnd> ends(desk.unwritten.begin(), desk.unwritten.begin() + static_cast<long>(count));
        std::string error;
        const WriteOutcome outcome = finish_jobs(*desk.connection, settings.host, ends, error);
        if (outcome != WriteOutcome::WRITTEN) {
            // In doubt is written again: a job already ended is left as it is.
            if (outcome == WriteOutcome::IN_DOUBT) desk.in_doubt = std::max(desk.in_doubt, count);
            drop_connection(desk, settings, error);
            return false;
        }
        desk.unwritten.erase(desk.unwritten.begin(), desk.unwritten.begin() + static_cast<long>(count));
        desk.in_doubt -= std::min(desk.in_doubt, count);
    }
    return true;
}

// The job's image, fetched once by its hash and checked; null, with the
// reason, for a stored image that does not match it. `failed`: the database did.
std::shared_ptr<const FlashImage> image_for(Desk& desk, const ClaimedJob& job, bool& failed, std::string& error) {
    failed = false;
    const auto known = desk.images.find(job.image_sha256);
    if (known != desk.images.end()) return known->second;
    auto image = std::make_shared<FlashImage>();
    bool bad_image = false;
    if (!fetch_image(*desk.connection, job.image_sha256, *image, bad_image, error)) {
        failed = !bad_image;
        return nullptr;
    }
    desk.images[job.image_sha256] = image;
    return image;
}

// A job for every idle line, claimed in one statement; false when the
// database failed.
bool claim_jobs_for_lines(Desk& desk, Worker& worker) {
    std::vector<WorkerLine*> idle;
    std::vector<std::string> ports;
    {
        const std::lock_guard<std::mutex> hold(worker.lock);
        for (const std::unique_ptr<WorkerLine>& line : worker.lines) {
            if (line->stage != LineStage::IDLE) continue;
            idle.push_back(line.get());
            if (!line->port.empty()) ports.push_back(line->port);
        }
    }
    if (idle.empty()) return true;
    std::vector<ClaimedJob> jobs;
    std::string error;
    if (!claim_jobs(*desk.connection, worker.settings.host, ports, idle.size(), jobs, error)) {
        drop_connection(desk, worker.settings, error);
        return false;
    }
    bool fetched = true;
    for (const ClaimedJob& job : jobs) {
        // A port's own line, or any idle line for a URL.
        const auto line = std::find_if(idle.begin(), idle.end(), [&](const WorkerLine* candidate) {
            return candidate != nullptr && (candidate->port.empty() || candidate->port == job.port);
        });
        bool failed = false;
        const std::shared_ptr<const FlashImage> image =
            fetched && line != idle.end() ? image_for(desk, job, failed, error) : nullptr;
        fetched = fetched && !failed;
        if (!fetched || line == idle.end()) {
            // Not begun: the job goes back (written once the database is back).
            desk.unwritten.push_back(JobEnd{job.id, job.claim, job.campaign, std::nullopt, "not begun", std::nullopt});
            continue;
        }
        if (!image) {
            // No device is sent an image that is not what was planned.
            desk.told.push_back(job.target + ": " + error + "; the job fails");
            desk.unwritten.push_back(JobEnd{job.id, job.claim, job.campaign, CampaignJobState::FAILED, error, std::nullopt});
            continue;
        }
        desk.told.push_back(job.target + ": campaign " + job.campaign + ", wave " + std::to_string(job.wave) +
                            ": updating");
        const std::lock_guard<std::mutex> hold(worker.lock);
        SlotView& view = worker.views[(*line)->index];
        view.state = SlotState::UPDATING;
        view.job_state = Start;
        view.board_started_us = monotonic_microseconds();
        (*line)->job = job;
        (*line)->image = image;
        (*line)->stage = LineStage::ASSIGNED;
        *line = nullptr;
        worker.changed.notify_all();
    }
    if (!fetched) drop_connection(desk, worker.settings, error);
    return fetched;
}

// What the lines finished, said and kept for the database; whether any line is busy.
bool collect_finished(Desk& desk, Worker& worker) {
    bool busy = false;
    const std::lock_guard<std::mutex> hold(worker.lock);
    desk.told.insert(desk.told.end(), worker.notes.begin(), worker.notes.end());
    worker.notes.clear();
    for (const std::unique_ptr<WorkerLine>& line : worker.lines) {
        if (line->stage == LineStage::ASSIGNED) busy = true;
        if (line->stage != LineStage::FINISHED) continue;
        const ClaimedJob& job = line->job;
        JobEnd end{job.id, job.claim, job.campaign, std::nullopt, "the worker ended before the job began", std::nullopt};
        if (line->result) {
            const RunResult& result = *line->result;
            SlotView& counts = worker.views[line->index];
            if (result.outcome == RunOutcome::INTERRUPTED) {
                ++counts.interrupted;
            } else {
                ++(result.outcome == RunOutcome::COMPLETED ? counts.completed : counts.failed);
                counts.seconds += result.seconds;
            }
            end.state = job_state_after(result);
            end.message = result.message;
            end.row = std::move(line->row);
            desk.told.push_back(job.target + " (campaign " + job.campaign + ", wave " + std::to_string(job.wave) +
                "): " + result.message);
            if (worker.settings.json) {
                write_checked(standard_output(), json_line(result, *line->image) + "\n");
                flush_checked(standard_output());
            }
        }
        desk.unwritten.push_back(std::move(end));
        line->stage = LineStage::IDLE;
        worker.views[line->index].state = SlotState::WAITING;
        line->result.reset();
        desk.claim_now = true;
    }
    return busy;
}

// "com1     gw-7/com1: writing 45 %   3.2 s          done 3  failed 0".
std::string line_text(const SlotView& view, const WorkerLine& line, int64_t now_us) {
    std::string doing = "waiting for a job";
    if (view.state == SlotState::UPDATING) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, " %5.1f s",
                      static_cast<double>(now_us - view.board_started_us) / 1e6);
        doing = line.job.target + ": " + state_text(view) + seconds;
    }
    char text[512];
    std::snprintf(text, sizeof text, "%-8s %-52.52s  done %d  failed %d", view.port.c_str(), doing.c_str(),
                  view.completed, view.failed);
    return text;
}

// "worker gw-7: 4 boards, 3 completed, 1 failed, yield 75 %, 10.4 s a board"; under the worker's lock.
std::string worker_totals_held(const Worker& worker) {
    return "worker " + worker.settings.host + ": " + counts_text(board_counts(worker.views));
}

std::string worker_totals(Worker& worker) {
    const std::lock_guard<std::mutex> hold(worker.lock);
    return worker_totals_held(worker);
}

// What was told since, above the lines' view drawn again (at a terminal).
void show(Desk& desk, Worker& worker) {
    std::vector<std::string> lines;
    std::string totals;
    {
        const std::lock_guard<std::mutex> hold(worker.lock);
        const int64_t now_us = monotonic_microseconds();
        for (const std::unique_ptr<WorkerLine>& line : worker.lines) {
            lines.push_back(line_text(worker.views[line->index], *line, now_us));
        }
        totals = worker_totals_held(worker);
    }
    if (!desk.told.empty()) flush_checked(standard_output());
    lift_foot(desk.foot);
    for (const std::string& text : desk.told) say_above_foot(desk.foot, text);
    desk.told.clear();
    draw_foot(desk.foot, lines, totals, "lines");
}

std::string lines_text(const WorkerSettings& settings) {
    if (settings.ports.empty()) return "the network lines of URL targets, " + std::to_string(URL_LINES) + " at once";
    std::string text;
    for (const std::string& port : settings.ports) text += (text.empty() ? "" : ", ") + port;
    return text;
}

}  // namespace

int run_campaign_worker(const WorkerSettings& settings) {
    std::string error;
    if (!check_port_arguments(settings.ports, error)) return refuse_arguments(error);
    for (const std::string& port : settings.ports) {
        const std::string not_a_line = why_not_a_line(port, port_path_for(port));
        if (!not_a_line.empty()) {
            say(not_a_line);
            return exit_code(ExitStatus::NOT_STARTED);
        }
    }
    if (settings.host.empty()) return refuse_arguments("this machine has no name; give the worker one with --as");
    catch_end_requests_for_runs();
    Desk desk;
    if (!connect_desk(desk, settings, true, error)) {
        say("worker " + settings.host + " not started: " + describe_record_target(settings.database) + ": " +
            hide_password(settings.database, error));
        return end_request() != 0 ? SIGNALLED_BASE + end_request() : exit_code(ExitStatus::NOT_STARTED);
    }
    say("worker " + settings.host + " serving " + lines_text(settings) + " for the campaigns in " +
        describe_record_target(settings.database) + "; Ctrl-C ends it");

    Worker worker{settings, {}, {}, {}, {}, {}, false};
    const size_t count = settings.ports.empty() ? URL_LINES : settings.ports.size();
    for (size_t i = 0; i < count; ++i) {
        worker.lines.push_back(std::make_unique<WorkerLine>());
        worker.lines.back()->port = settings.ports.empty() ? "" : settings.ports[i];
    }
    for (const std::unique_ptr<WorkerLine>& line : worker.lines) {
        line->index = worker.views.size();
        line->thread = std::thread(serve_line, std::ref(worker), std::ref(*line), line->index);
        worker.views.emplace_back();
        worker.views.back().port = line->port.empty() ? "line " + std::to_string(worker.views.size()) : line->port;
    }

    bool ending = false;
    bool told_last_writes = false;
    for (;;) {
        if (end_request() != 0 && !ending) {
            ending = true;
            last_writes_until_ns = (Clock::now() + LAST_WRITES).time_since_epoch().count();
            if (desk.connection != nullptr) set_give_up(*desk.connection, give_up);
        }
        const bool busy = collect_finished(desk, worker);
        if (ending && !told_last_writes && (busy || !desk.unwritten.empty())) {
            // Told before the database is tried again, which may take all of that time.
            told_last_writes = true;
            desk.told.push_back("ending: what the boards did has up to " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(LAST_WRITES).count()) +
                                " s to reach " + describe_record_target(settings.database));
            show(desk, worker);
        }
        const Clock::time_point now = Clock::now();
        if (desk.connection == nullptr && now >= desk.next_connect && !(ending && give_up())) {
            if (!connect_desk(desk, settings, false, error)) drop_connection(desk, settings, error);
        }
        if (desk.connection != nullptr && write_ends(desk, settings) && !ending) {
            std::string renew_error;
            if (now >= desk.next_renewal) {
                desk.next_renewal = now + RENEW_PERIOD;
                if (!renew_leases(*desk.connection, settings.host, renew_error)) {
                    drop_connection(desk, settings, renew_error);
                }
            }
            if (desk.connection != nullptr && (desk.claim_now || now >= desk.next_claim)) {
                desk.claim_now = false;
                desk.next_claim = now + CLAIM_PERIOD;
                claim_jobs_for_lines(desk, worker);
            }
        }
        show(desk, worker);
        if (ending && !busy && (desk.unwritten.empty() || give_up())) break;

        if (desk.connection != nullptr) {
            std::vector<std::string> channels;
            if (!wait_for_notifications(*desk.connection, Clock::now() + LOOK_PERIOD, channels, error)) {
                drop_connection(desk, settings, error);
            } else if (!channels.empty()) {
                desk.claim_now = true;
            }
        } else {
            std::this_thread::sleep_for(LOOK_PERIOD);
        }
    }
    {
        const std::lock_guard<std::mutex> hold(worker.lock);
        worker.stopping = true;
        worker.changed.notify_all();
    }
    for (const std::unique_ptr<WorkerLine>& line : worker.lines) line->thread.join();
    close_postgres_connection(desk.connection);
    show(desk, worker);
    if (!settings.ports.empty()) {
        for (const SlotView& line : worker.views) say(slot_totals(line));
    }
    say(worker_totals(worker));
    // The boards' rows that never reached the database come out as JSON
    // lines, as a station's do: no board goes unrecorded.
    size_t rows = 0;
    for (size_t i = 0; i < desk.unwritten.size(); ++i) {
        const JobEnd& end = desk.unwritten[i];
        say("job " + std::to_string(end.id) + " of campaign " + end.campaign + " (" +
            (end.state ? campaign_job_word(*end.state) : "back to waiting") + ": " + end.message +
            ") never reached the database; it goes back to waiting when its lease passes");
        if (!end.row) continue;
        write_checked(standard_output(), unwritten_row_json(*end.row, i < desk.in_doubt, desk.away) + "\n");
        ++rows;
    }
    if (rows > 0) {
        flush_checked(standard_output());
        say(std::to_string(rows) + (rows == 1 ? " board's row" : " boards' rows") + " never reached " +
            describe_record_target(settings.database) + ": on standard output as JSON lines instead");
    }
    return SIGNALLED_BASE + end_request();
}
