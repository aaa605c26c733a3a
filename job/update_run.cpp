/*
 * Opens the job's port at the device's line speed and puts the run in Start; close_run_port closes
 * it and marks it closed, so that a repeated close does nothing.
 */
#include "job/update_run.h"

#include "common/status.h"
#include "common/trace.h"
#include "protocol/serial_link.h"

RunStart start_update_run(UpdateJob& job, const char* path) {
    job.port_path = path;
    job.baud_rate = LINE_SPEED;
    trace(" . Opening serial port %s at %ld baud\n", job.port_path, static_cast<long>(job.baud_rate));
    job.port = port_open(job.port_path);
    if (job.port == INVALID_HANDLE_VALUE) {
        return RunStart::PORT_NOT_OPENED;
    }
    const int configured = configure_port(job.port, job.baud_rate, READ_INTERVAL_MS);
    job.state = Start;
    set_status("Contacting Device...");
    // The job is already in Start and the status shown whichever way configure_port went; its
    // result only changes what the caller is told.
    return configured == 0 ? RunStart::STARTED : RunStart::LINE_NOT_SET;
}

void close_run_port(UpdateJob& job) {
    if (job.port != INVALID_HANDLE_VALUE) {
        port_close(job.port);
        job.port = INVALID_HANDLE_VALUE;
    }
}
