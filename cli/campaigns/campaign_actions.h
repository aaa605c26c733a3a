#pragma once

#include "cli/front_desk/command_line.h"

// --campaign, --worker, --campaigns, --halt and --resume, in the PostgreSQL
// database of --record. The exit status. Windows: refused, as the build has
// no database client.
int run_campaign_action(const CliOptions& options);
