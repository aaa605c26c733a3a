#pragma once

#include <cstdint>

#include "job/update_job.h"

// Starting and ending an update run on the job record, the same for every
// driver of a run: the window, dfut-cli, the tests and the fuzzer.

// The pause after a received byte that ends a read; every run's line speed is
// the device's LINE_SPEED.
constexpr uint32_t READ_INTERVAL_MS = 20;
// A run advances by one job_tick every this many milliseconds.
constexpr uint32_t TICK_INTERVAL_MS = 10;

enum class RunStart {
    // The port did not open. Nothing is called after the failed open, so
    // GetLastError still tells why.
    PORT_NOT_OPENED,
    // The run has started, but the port's line settings could not be read
    // (configure_port gave -1), so the line is as it was.
    LINE_NOT_SET,
    STARTED,
};

// As a press of "Update Device" does: takes `path` as the job's port_path,
// traces the opening, opens the port exclusively into job.port and, once it
// is open, sets the line, puts the job in Start and shows
// "Contacting Device...". The caller then ticks the job every
// TICK_INTERVAL_MS.
RunStart start_update_run(UpdateJob& job, const char* path);

// Closes the port the job holds, if it holds one, and leaves it holding none.
void close_run_port(UpdateJob& job);
