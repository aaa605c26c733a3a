#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How one port's run ended, for the person (its result line, `message`), for
// the exit status, and for programs (--json).
enum class RunOutcome { COMPLETED, CRC_FAILED, NOT_STARTED, GAVE_UP, INTERRUPTED };

enum ExitStatus {
    COMPLETED = 0,
    CRC_FAILED = 1,
    NOT_STARTED = 2,
    GAVE_UP = 3,
    OUTPUT_LOST = 4,  // a result, the list, the help or a trace could not be written whole
    SIGNALLED_BASE = 128
};

struct RunResult {
    std::string port;    // as the user named it
    std::string device;  // the device that the port leads to (find_port_device): what was opened
    RunOutcome outcome = RunOutcome::NOT_STARTED;
    int exit_status = NOT_STARTED;
    std::optional<uint16_t> device_crc;  // what the device reported of the image's region
    int32_t blocks = 0;                  // acknowledged by the device
    int32_t blocks_total = 0;
    int resent = 0;  // requests sent again, for whatever reason
    int tries = 1;   // runs of the update on this board, --retries counting
    double seconds = 0;
    std::string message;  // the result line, without the program's name
    std::string trace_lost;  // why the port's trace file is incomplete; empty when it is whole, or none was written
};
