/*
 * Board records on this Windows build. An empty target opens nothing and succeeds; any other
 * target fails with the reason below. Queued rows get number 0, and every row counts as committed.
 */
#include "cli/results/board_records.h"

#include "cli/output/program_output.h"

namespace {

const char* const NO_CLIENT =
    "this Windows build has no database client (SQLite, PostgreSQL); --json gives each result as a line to keep";

}  // namespace

bool open_board_records(const std::string& target, std::string& error) {
    if (target.empty()) return true;
    error = std::string("cannot keep records: ") + NO_CLIENT;
    return false;
}

uint64_t queue_board_row(const RunResult&, const FlashImage&) {
    return 0;
}

bool board_row_committed(uint64_t) {
    return true;
}

std::string records_waiting_reason() {
    return "";
}

void close_board_records() {}

// Reading records fails for the same reason and returns the not-started status.
int show_board_records(const RecordsQuery&) {
    say(std::string("cannot read records: ") + NO_CLIENT);
    return exit_code(ExitStatus::NOT_STARTED);
}
