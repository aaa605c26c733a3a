/*
 * Arms end-request catching and closed-pipe survival together, in one call for runs.
 */
#include "cli/port_run/run_end_requests.h"

#include "platform/closed_pipes.h"
#include "platform/end_requests.h"

void catch_end_requests_for_runs() {
    catch_end_requests();
    survive_closed_pipes();
}
