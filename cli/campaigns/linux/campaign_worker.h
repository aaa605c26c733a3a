#pragma once

#include <string>
#include <vector>

#include "cli/port_run/port_run.h"

struct WorkerSettings {
    std::string database;            // the PostgreSQL URL of --record
    std::string host;                // the name the worker serves jobs for
    std::vector<std::string> ports;  // its lines as given; none: the network lines of URL targets
    RunSettings run;                 // how each board is run (checked first: the image may be there already)
    bool json = false;               // each board's result as a JSON line on standard output
};

// --worker: serves the running campaigns' jobs for its lines until an end
// request: each line claims its next job, the image is fetched by its hash
// and checked, the board updated, and the board's row and the job's end
// written in one transaction. While the database is away the worker keeps
// what its boards did, writes it once the database is back, and claims
// nothing meanwhile. On an end request the boards under way end as
// interrupted and their jobs go back. The exit status.
int run_campaign_worker(const WorkerSettings& settings);
