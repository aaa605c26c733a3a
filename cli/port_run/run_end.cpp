/*
 * Maps each way a run ended to the program's exit status and to the single word for --json's
 * "result". The five ends that gave up waiting on the device share one status and one word.
 */
#include "cli/port_run/run_end.h"

int exit_status_of(RunEnd end, int signal_number) {
    switch (end) {
    case RunEnd::COMPLETED:
        return COMPLETED;
    case RunEnd::CRC_FAILED:
        return CRC_FAILED;
    case RunEnd::NOT_STARTED:
        return NOT_STARTED;
    case RunEnd::NO_LINK:
    case RunEnd::STALLED:
    case RunEnd::TIMED_OUT:
    case RunEnd::WENT_AWAY:
    case RunEnd::REFUSED:
        return GAVE_UP;
    case RunEnd::INTERRUPTED:
        // An interrupted run's status is SIGNALLED_BASE plus its signal: SIGINT, 2, gives 130.
        return SIGNALLED_BASE + signal_number;
    }
    return GAVE_UP;
}

const char* result_word(RunEnd end) {
    switch (end) {
    case RunEnd::COMPLETED:
        return "completed";
    case RunEnd::CRC_FAILED:
        return "crc_failed";
    case RunEnd::NOT_STARTED:
        return "not_started";
    case RunEnd::NO_LINK:
    case RunEnd::STALLED:
    case RunEnd::TIMED_OUT:
    case RunEnd::WENT_AWAY:
    case RunEnd::REFUSED:
        return "gave_up";
    case RunEnd::INTERRUPTED:
        return "interrupted";
    }
    return "gave_up";
}
