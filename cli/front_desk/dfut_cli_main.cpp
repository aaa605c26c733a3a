// dfut-cli: the update without a window, for firmware engineers, production
// lines and scripts. It runs the same job record, state machine and trace as
// the window, but waits its own way: each reply is taken the moment it is
// whole and the next request goes out at once (line_waiting/). Around them it
// adds what a command-line tool owes its users: options, time limits that
// explain themselves, a clean end on Ctrl-C, one result line a port, several
// ports at once and results as JSON. `dfut-cli --help` tells the rest.

#include <cstdio>
#include <string>

#include "cli/campaigns/campaign_actions.h"
#include "cli/front_desk/command_line.h"
#include "cli/front_desk/help_text.h"
#include "cli/front_desk/update_action.h"
#include "cli/front_desk/version_text.h"
#include "cli/output/program_output.h"
#include "cli/port_run/run_result.h"
#include "cli/ports/port_listing.h"
#include "cli/results/board_records.h"
#include "network/network_line.h"
#include "protocol/line_kinds.h"

namespace {

int run_action(const CliOptions& options) {
    switch (options.action) {
    case CliOptions::Action::HELP:
        print_help(stdout);
        return exit_code(ExitStatus::COMPLETED);
    case CliOptions::Action::VERSION:
        return print_version();
    case CliOptions::Action::LIST: {
        std::string error;
        if (!print_port_list(standard_output(), stderr, options.json, error)) {
            say(error);
            return exit_code(ExitStatus::NOT_STARTED);
        }
        return exit_code(ExitStatus::COMPLETED);
    }
    case CliOptions::Action::RECORDS:
        return show_board_records(RecordsQuery{options.records_source, options.since, options.until, options.json});
    case CliOptions::Action::CAMPAIGN:
    case CliOptions::Action::WORKER:
    case CliOptions::Action::CAMPAIGNS:
    case CliOptions::Action::HALT:
    case CliOptions::Action::RESUME:
        return run_campaign_action(options);
    case CliOptions::Action::UPDATE:
        break;
    }
    return run_update(options);
}

}  // namespace

int main(int argc, char** argv) {
    give_large_buffer(standard_output());
    add_line_kind(NETWORK_LINE_KIND);
    CliOptions options;
    std::string error;
    if (!parse_command_line(argc, argv, options, error)) {
        return refuse_arguments(error);
    }
    return status_after_output(run_action(options));
}
