#pragma once

#include "cli/output/exit_status.h"

// How one port's run ended: the one word for it that the result line, the
// exit status and --json's "result" are all told from.
enum class RunOutcome {
    COMPLETED,    // the device answered the reset, or held the image when only checked
    CRC_FAILED,   // the device reported another CRC
    NOT_STARTED,  // refused before the first byte: the port not opened, no serial line, no trace file
    NO_LINK,      // no answer to the link probes within the link limit
    STALLED,      // linked, then no answer within the stall limit
    TIMED_OUT,    // the whole run's limit passed
    WENT_AWAY,    // the line hung up or failed
    REFUSED,      // the device refused the same request time after time
    INTERRUPTED,  // a signal ended it
};

// The exit status of a run that ended so; an interruption's tells its signal.
int exit_status_of(RunOutcome outcome, int signal_number);

// --json's "result": completed, crc_failed, not_started, gave_up (every
// outcome that gave up waiting on the device) or interrupted.
const char* result_word(RunOutcome outcome);
