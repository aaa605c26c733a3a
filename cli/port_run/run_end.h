#pragma once

// How one port's run ended: the one word for it that the result line, the
// exit status and --json's "result" are all told from.
enum class RunEnd {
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

// The program's exit statuses; a port's own is its end's (exit_status_of).
enum ExitStatus {
    COMPLETED = 0,
    CRC_FAILED = 1,
    NOT_STARTED = 2,
    GAVE_UP = 3,
    OUTPUT_LOST = 4,  // a result, the list, the help or a trace could not be written whole
    SIGNALLED_BASE = 128
};

// The exit status of a run that ended so; an interruption's tells its signal.
int exit_status_of(RunEnd end, int signal_number);

// --json's "result": completed, crc_failed, not_started, gave_up (every end
// that gave up waiting on the device) or interrupted.
const char* result_word(RunEnd end);
