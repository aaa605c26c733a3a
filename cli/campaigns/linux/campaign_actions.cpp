/*
 * Carries out the campaign actions chosen by options.action: planning a campaign, running a
 * worker, listing campaigns, or halting or resuming one. Planning checks every argument and loads
 * the image before it connects to the database. Planning, halting and resuming each open the
 * campaign database, make one call, close the connection, and only then report. Database failures
 * share one reporting helper, and the worker and listing actions are handed to their own modules.
 */
#include "cli/campaigns/campaign_actions.h"

#include <cstdio>
#include <set>

#include "campaigns/campaign_plan.h"
#include "campaigns/campaign_queue.h"
#include "campaigns/image_digest.h"
#include "cli/campaigns/linux/campaign_report.h"
#include "cli/campaigns/linux/campaign_worker.h"
#include "cli/front_desk/update_action.h"
#include "cli/image/run_image.h"
#include "cli/output/program_output.h"
#include "cli/port_run/run_end_requests.h"
#include "cli/port_run/run_outcome.h"
#include "cli/results/host_name.h"
#include "common/trace.h"
#include "platform/end_requests.h"
#include "records/record_store.h"

namespace {

// The give-up condition passed to open_campaign_database: true once any end request has been
// caught.
bool ending() { return end_request() != 0; }

// The error text goes through hide_password with the database string before it is shown. An end
// request during the step turns the result into an interrupted status; otherwise the action counts
// as not started.
int failed_on_database(const std::string& database, const std::string& what, const std::string& error) {
    say(what + " in " + describe_record_target(database) + ": " + hide_password(database, error));
    return end_request() != 0 ? exit_status_of(RunOutcome::INTERRUPTED, end_request())
                              : exit_code(ExitStatus::NOT_STARTED);
}

// 2.5 as "2.5", 5 as "5".
std::string percent_text(double percent) {
    // %g drops trailing zeros, so 2.5 gives "2.5" and 5.0 gives "5". 32 bytes hold any %g output
    // of a double at the default precision.
    char text[32];
    std::snprintf(text, sizeof text, "%g", percent);
    return text;
}

// "1, 13, 128".
std::string ends_text(const std::vector<size_t>& ends) {
    std::string text;
    // The separator goes only before items after the first, so {1, 13, 128} gives "1, 13, 128" and
    // an empty list gives "".
    for (size_t end : ends) text += (text.empty() ? "" : ", ") + std::to_string(end);
    return text;
}

// No side effect happens until every argument has parsed: the targets, the waves, and the halt
// threshold.
int plan(const CliOptions& options) {
    CampaignPlan plan;
    plan.name = options.campaign;
    std::string error;
    std::set<std::string> given;
    for (const std::string& text : options.ports) {
        const std::optional<CampaignTarget> target = parse_campaign_target(text, error);
        if (!target) return refuse_arguments(error);
        // Duplicates are found by comparing the text as given, before it is parsed.
        if (!given.insert(text).second) return refuse_arguments(text + " is given twice: a target is updated once");
        plan.targets.push_back(*target);
    }
    // parse_waves gets the target count so the wave ends can be checked against it. halt_above is
    // parsed only when given; otherwise CampaignPlan's own value stays.
    if (!parse_waves(options.waves, plan.targets.size(), plan.wave_ends, error) ||
        (!options.halt_above.empty() && !parse_halt_above(options.halt_above, plan.halt_above, error))) {
        return refuse_arguments(error);
    }
    // End requests are caught before the image load and the connection, so ending() sees a Ctrl-C
    // during either.
    catch_end_requests_for_runs();
    set_trace_enabled(false);
    FlashImage image;
    if (!load_command_image(options, image, error)) {
        say(error);
        return exit_code(ExitStatus::NOT_STARTED);
    }
    PostgresConnection* database = open_campaign_database(options.record_target, ending, error);
    if (database == nullptr) return failed_on_database(options.record_target, "cannot plan the campaign", error);
    const bool planned = plan_campaign(*database, plan, image, error);
    // The connection is closed before the result is checked, so the success path and the failure
    // path both release it.
    close_postgres_connection(database);
    if (!planned) return failed_on_database(options.record_target, "campaign " + plan.name + " not planned", error);
    // Any error from hashing lands here unused, because the plan is already stored when the
    // summary is printed.
    std::string ignored;
    const size_t waves = plan.wave_ends.size();
    // With wave ends 1, 13, 128 this reads "in 3 waves (reaching 1, 13, 128)"; a single end reads
    // "1 wave".
    say("campaign " + plan.name + " planned: " + std::to_string(plan.targets.size()) + " targets in " +
        std::to_string(waves) + (waves == 1 ? " wave" : " waves") + " (reaching " + ends_text(plan.wave_ends) +
        "), halting when more than " + percent_text(plan.halt_above) +
        " % of a wave fail; image " + describe_run_image(image) + ", SHA-256 " + sha256_hex(image.blocks, ignored));
    return exit_code(ExitStatus::COMPLETED);
}

// Any action not handled by the dispatcher reaches here. Only HALT halts; every other action
// resumes.
int change(const CliOptions& options) {
    const bool halting = options.action == CliOptions::Action::HALT;
    std::string error;
    catch_end_requests_for_runs();
    PostgresConnection* database = open_campaign_database(options.record_target, ending, error);
    if (database == nullptr) {
        return failed_on_database(options.record_target,
                                  std::string("cannot ") + (halting ? "halt" : "resume") + " the campaign", error);
    }
    // Read only when the call succeeded, so this initial value is never reported for a failure.
    OperatorChange change = OperatorChange::DONE;
    const bool changed = halting ? halt_campaign(*database, options.campaign, change, error)
                                 : resume_campaign(*database, options.campaign, change, error);
    close_postgres_connection(database);
    if (!changed) {
        return failed_on_database(options.record_target,
                                  std::string("campaign ") + options.campaign + " not " + (halting ? "halted" : "resumed"),
                                  error);
    }
    const std::string& name = options.campaign;
    // DONE and ALREADY both count as completed. A missing or finished campaign breaks out and
    // counts as not started.
    switch (change) {
    case OperatorChange::DONE:
        say("campaign " + name + (halting ? " halted: no further job starts; those under way end"
                                          : " resumed, past the failures of its wave so far"));
        return exit_code(ExitStatus::COMPLETED);
    case OperatorChange::ALREADY:
        say("campaign " + name + (halting ? " is halted already" : " is running already"));
        return exit_code(ExitStatus::COMPLETED);
    case OperatorChange::NO_SUCH_CAMPAIGN:
        say("no campaign " + name + " in " + describe_record_target(options.record_target));
        break;
    case OperatorChange::FINISHED:
        say("campaign " + name + " is done: every wave has ended");
        break;
    }
    return exit_code(ExitStatus::NOT_STARTED);
}

}  // namespace

int run_campaign_action(const CliOptions& options) {
    switch (options.action) {
    case CliOptions::Action::CAMPAIGN:
        return plan(options);
    case CliOptions::Action::WORKER: {
        // An empty host name from host_name() is passed on as it is.
        const std::string host = options.worker_host.empty() ? host_name() : options.worker_host;
        // Checked first, as --only-if-different does: a device that holds
        // the image already is not written.
        RunSettings run = run_settings(options);
        run.plan.after_link = AfterLink::CHECK_FIRST;
        return run_campaign_worker(WorkerSettings{options.record_target, host, options.ports, run, options.json});
    }
    case CliOptions::Action::CAMPAIGNS:
        // Only the first port argument is used, as the campaign name. With no port argument, an
        // empty name is passed.
        return show_campaigns(options.record_target, options.ports.empty() ? "" : options.ports[0], options.json);
    default:
        return change(options);
    }
}
