/*
 * Builds the job record with its reply gathering, and frees the frame buffer along with the
 * record.
 */
#include "cli/port_run/port_job.h"

PortJob::PortJob() {
    init_update_job(job);
    restart_waiting(*this);
}

PortJob::~PortJob() {
    delete[] job.frame;
}

void restart_waiting(PortJob& port_job) {
    start_gathering_waiting(port_job.replies);
    // The job reads replies through this pointer, so it is set again each time the waiting
    // restarts.
    port_job.job.waiting = &port_job.replies.waiting;
}
