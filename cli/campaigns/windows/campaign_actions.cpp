/*
 * On this build every campaign action only says that campaigns and their workers run on Linux, and
 * exits as not started.
 */
#include "cli/campaigns/campaign_actions.h"

#include "cli/output/program_output.h"

int run_campaign_action(const CliOptions&) {
    say("campaigns are built for Linux only (their images' digests come from OpenSSL, which this Windows build "
        "has not); run the campaign's commands and its workers on Linux");
    return exit_code(ExitStatus::NOT_STARTED);
}
