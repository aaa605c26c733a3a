#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/port_run/run_outcome.h"

// One port's run as it ended, for the person (its result line, `message`),
// for the exit status, and for programs (--json).
struct RunResult {
    std::string port;    // as the user named it
    std::string device;  // the device that the port leads to (find_port_device): what was opened
    RunOutcome outcome = RunOutcome::NOT_STARTED;
    int signal_number = 0;  // of an interruption
    std::optional<uint16_t> device_crc;  // what the device reported of the image's region
    int32_t blocks = 0;                  // acknowledged by the device
    int32_t blocks_total = 0;
    int resent = 0;  // requests sent again, for whatever reason
    // ... of them: no answer within the limit, an exception reply, no frame that passes the check
    int resent_no_reply = 0;
    int resent_refused = 0;
    int resent_unreadable = 0;
    int tries = 1;   // runs of the update on this board, --retries counting
    double seconds = 0;
    std::string message;  // the result line, without the program's name
    std::string trace_lost;  // why the port's trace file is incomplete; empty when it is whole, or none was written
};
