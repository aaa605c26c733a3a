#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "image_files/image_format.h"
#include "job/run_plan.h"

// What the command line asks of dfut-cli.
struct CliOptions {
    enum class Action { UPDATE, HELP, VERSION, LIST, RECORDS, CAMPAIGN, WORKER, CAMPAIGNS, HALT, RESUME };
    enum class Trace { WHEN_NOT_A_TERMINAL, ALWAYS, NEVER };

    static constexpr double NO_LIMIT = std::numeric_limits<double>::infinity();
    static constexpr double DEFAULT_LINK_TIMEOUT_S = 60;
    static constexpr double DEFAULT_STALL_TIMEOUT_S = 30;

    Action action = Action::UPDATE;
    std::vector<std::string> ports;  // as given
    std::string image_file;  // empty: the carried image; "-": standard input
    std::optional<ImageFormat> image_format;  // none: told by the file's content
    std::optional<uint8_t> pad_byte;          // none: the format's own fill
    bool allow_sparse = false;                // send an image far larger than its data
    RunPlan plan{};                           // the update: program, check, reset
    double link_timeout_s = DEFAULT_LINK_TIMEOUT_S;
    double stall_timeout_s = DEFAULT_STALL_TIMEOUT_S;
    double timeout_s = NO_LIMIT;
    Trace trace = Trace::WHEN_NOT_A_TERMINAL;
    std::string trace_dir;  // each port's trace into a file of its own here
    bool json = false;      // each result as a line of JSON on standard output
    std::string record_target;   // --record: a row per board run into this SQLite file or PostgreSQL URL
    std::string records_source;  // --records: the database whose totals are shown
    std::string since, until;    // --since, --until: the period of --records, as given
    int retries = 0;        // a failed update runs again up to this many times
    bool station = false;   // every port a slot that takes board after board
    std::string serve;      // with station: where its page listens, [HOST:]PORT as given
    std::optional<long> boards;  // with station: the station takes this many boards in all, then ends
    // Campaigns, in the PostgreSQL database of --record: --campaign plans
    // one over the PORTs (its targets), --worker serves the PORTs (none: the
    // network lines), --campaigns shows them (PORT: the one named), --halt
    // and --resume change one.
    std::string campaign;     // --campaign NAME, --halt NAME or --resume NAME
    std::string waves;        // --waves, as given; empty: one wave
    std::string halt_above;   // --halt-above, as given; empty: 0
    std::string worker_host;  // --as; empty: this machine's name
};

// Reads argv as GNU programs do: options before or after PORT, "--" ends them,
// long options may be shortened to any unambiguous beginning ("--verify") and
// take their value as "--name VALUE" or "--name=VALUE", short
// ones may be grouped ("-vl") and take theirs as "-i FILE" or "-iFILE". A time limit of 0 or "inf" given to
// --link-timeout or --stall-timeout means none (NO_LIMIT). False, with a
// one-line reason in `error`, when the line asks for something that cannot be
// or contradicts itself (--quiet with --trace or --trace-dir). The PORTs are
// taken as they are; check_port_arguments looks at them.
// --verify-only and --only-if-different set plan.after_link, --no-reset
// plan.after_match. --boards applies to --station only. The campaigns' options
// need a PostgreSQL URL in --record; --waves and --halt-above apply to
// --campaign only, --as to --worker only.
bool parse_command_line(int argc, const char* const* argv, CliOptions& options, std::string& error);
