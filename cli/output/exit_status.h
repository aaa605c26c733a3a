#pragma once

// The exit statuses of dfut-cli, for people and scripts (docs/dfut-cli.md
// lists them). A run that a signal ended exits with SIGNALLED_BASE and its
// number, as a shell tells such a program's end.

enum class ExitStatus {
    COMPLETED = 0,
    CRC_FAILED = 1,
    NOT_STARTED = 2,
    GAVE_UP = 3,
    OUTPUT_LOST = 4,  // a result, the list, the help or a trace could not be written whole
};

constexpr int SIGNALLED_BASE = 128;

constexpr int exit_code(ExitStatus status) {
    return static_cast<int>(status);
}
