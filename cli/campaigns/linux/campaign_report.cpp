/*
 * Reads the campaigns from the database and prints each one as a text table or as one JSON line.
 * show_campaigns connects, reads one named campaign or all of them, closes the connection, and
 * then formats the reports. The per-wave counts are summed field by field into a total. The JSON
 * line always carries that total, while the table shows it only when there is more than one wave.
 */
#include "cli/campaigns/linux/campaign_report.h"

#include <cstdio>
#include <vector>

#include "campaigns/campaign_queue.h"
#include "cli/output/json_text.h"
#include "cli/output/printable_text.h"
#include "cli/output/program_output.h"
#include "cli/port_run/run_end_requests.h"
#include "cli/port_run/run_outcome.h"
#include "platform/end_requests.h"
#include "records/record_store.h"

namespace {

bool ending() { return end_request() != 0; }

// Sums each count field across the waves, in any order, since addition alone is used.
WaveCounts total_of(const std::vector<WaveCounts>& waves) {
    WaveCounts total;
    for (const WaveCounts& wave : waves) {
        total.targets += wave.targets;
        total.waiting += wave.waiting;
        total.running += wave.running;
        total.completed += wave.completed;
        total.failed += wave.failed;
        total.already_current += wave.already_current;
        total.unreachable += wave.unreachable;
    }
    return total;
}

Json counts_json(const WaveCounts& counts) {
    Json json;
    json["targets"] = counts.targets;
    json["waiting"] = counts.waiting;
    json["running"] = counts.running;
    json["completed"] = counts.completed;
    json["failed"] = counts.failed;
    json["already_current"] = counts.already_current;
    json["unreachable"] = counts.unreachable;
    return json;
}

std::string json_line(const CampaignReport& report) {
    Json json;
    json["campaign"] = report.name;
    json["state"] = report.state;
    // An empty reason becomes JSON null instead of "", so readers can test for absence.
    json["halted_because"] = report.halted_because.empty() ? Json(nullptr) : Json(report.halted_because);
    json["wave"] = report.wave;
    json["halt_above_percent"] = report.halt_above;
    json["image"] = Json{{"name", report.image_name}, {"crc", report.image_crc}, {"sha256", report.image_sha256}};
    json["planned_at"] = report.planned_at;
    Json waves = Json::array();
    int number = 0;
    for (const WaveCounts& counts : report.wave_counts) {
        // Waves are numbered from 1 in report order, and each wave's counts are merged into the
        // object after its number.
        Json wave = Json{{"wave", ++number}};
        wave.update(counts_json(counts));
        waves.push_back(wave);
    }
    json["waves"] = waves;
    json["total"] = counts_json(total_of(report.wave_counts));
    // The trailing newline keeps one campaign per line.
    return json_text(json) + "\n";
}

std::string state_line(const CampaignReport& report) {
    std::string line = "campaign " + report.name + ": " + report.state;
    // "running" adds "wave 2 of 3", and "halted" adds the reason in parentheses. Other states show
    // only the name and state.
    if (report.state == "running") {
        line += ", wave " + std::to_string(report.wave) + " of " + std::to_string(report.waves);
    } else if (report.state == "halted") {
        line += " (" + report.halted_because + ")";
    }
    char details[256];
    // snprintf truncates the details at 255 characters. %04x pads the CRC to at least four hex
    // digits, for example 0x00af.
    std::snprintf(details, sizeof details, "; image %s, CRC 0x%04x; halts above %g %% of a wave failed; planned %s\n",
                  printable(report.image_name).c_str(), report.image_crc, report.halt_above,
                  report.planned_at.c_str());
    return printable(line) + details;
}

std::string counts_row(const std::string& wave, const WaveCounts& counts) {
    char line[256];
    // The column widths match the header widths, so the numbers line up under the headings; for
    // example, "ALREADY CURRENT" has 15 characters in a width of 16.
    std::snprintf(line, sizeof line, "  %-5s %8lld %8lld %8lld %10lld %7lld %16lld %12lld\n", wave.c_str(),
                  counts.targets, counts.waiting, counts.running, counts.completed, counts.failed,
                  counts.already_current, counts.unreachable);
    return line;
}

std::string table(const CampaignReport& report) {
    char header[256];
    std::snprintf(header, sizeof header, "  %-5s %8s %8s %8s %10s %7s %16s %12s\n", "WAVE", "TARGETS", "WAITING",
                  "RUNNING", "COMPLETED", "FAILED", "ALREADY CURRENT", "UNREACHABLE");
    std::string text = state_line(report) + header;
    int number = 0;
    for (const WaveCounts& counts : report.wave_counts) text += counts_row(std::to_string(++number), counts);
    // With a single wave, an "all" row would only repeat that wave's row.
    if (report.wave_counts.size() > 1) text += counts_row("all", total_of(report.wave_counts));
    return text;
}

}  // namespace

int show_campaigns(const std::string& database, const std::string& name, bool json) {
    catch_end_requests_for_runs();
    std::string error;
    std::vector<CampaignReport> reports;
    PostgresConnection* connection = open_campaign_database(database, ending, error);
    // read_campaigns runs only when the connection opened.
    const bool read = connection != nullptr && read_campaigns(*connection, name, reports, error);
    close_postgres_connection(connection);
    if (!read) {
        say("cannot read the campaigns of " + describe_record_target(database) + ": " + hide_password(database, error));
        return end_request() != 0 ? exit_status_of(RunOutcome::INTERRUPTED, end_request())
                                  : exit_code(ExitStatus::NOT_STARTED);
    }
    // An empty database is a success, but a named campaign that is missing counts as not started.
    if (reports.empty()) {
        say(name.empty() ? "no campaigns planned in " + describe_record_target(database)
                         : "no campaign " + name + " in " + describe_record_target(database));
        return exit_code(name.empty() ? ExitStatus::COMPLETED : ExitStatus::NOT_STARTED);
    }
    for (const CampaignReport& report : reports) write_checked(standard_output(), json ? json_line(report) : table(report));
    return exit_code(ExitStatus::COMPLETED);
}
