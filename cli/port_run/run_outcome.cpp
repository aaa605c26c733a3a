/*
 * Turns a RunOutcome into the process exit status, through exit_code of ExitStatus, and into
 * --json's result word. NO_LINK, STALLED, TIMED_OUT, WENT_AWAY and REFUSED all become GAVE_UP and
 * "gave_up".
 */
#include "cli/port_run/run_outcome.h"

int exit_status_of(RunOutcome outcome, int signal_number) {
    switch (outcome) {
    case RunOutcome::COMPLETED:
        return exit_code(ExitStatus::COMPLETED);
    case RunOutcome::CRC_FAILED:
        return exit_code(ExitStatus::CRC_FAILED);
    case RunOutcome::NOT_STARTED:
        return exit_code(ExitStatus::NOT_STARTED);
    case RunOutcome::NO_LINK:
    case RunOutcome::STALLED:
    case RunOutcome::TIMED_OUT:
    case RunOutcome::WENT_AWAY:
    case RunOutcome::REFUSED:
        return exit_code(ExitStatus::GAVE_UP);
    case RunOutcome::INTERRUPTED:
        // The signal is added to SIGNALLED_BASE directly, not passed through exit_code: SIGTERM,
        // 15, gives 143.
        return SIGNALLED_BASE + signal_number;
    }
    // A value that no case names falls through to here and counts as gave up.
    return exit_code(ExitStatus::GAVE_UP);
}

const char* result_word(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::COMPLETED:
        return "completed";
    case RunOutcome::CRC_FAILED:
        return "crc_failed";
    case RunOutcome::NOT_STARTED:
        return "not_started";
    case RunOutcome::NO_LINK:
    case RunOutcome::STALLED:
    case RunOutcome::TIMED_OUT:
    case RunOutcome::WENT_AWAY:
    case RunOutcome::REFUSED:
        return "gave_up";
    case RunOutcome::INTERRUPTED:
        return "interrupted";
    }
    return "gave_up";
}
