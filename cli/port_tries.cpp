#include "cli/port_tries.h"

#include "platform/end_requests.h"

namespace {

// A refusal, silence and a CRC that differs are the board's or the line's of
// the moment; everything else (the port, the person) stays as it is.
// An end request that came as the try ended leaves its result as it is.
bool worth_another_try(const RunResult& result) {
    return (result.outcome == RunOutcome::CRC_FAILED || result.outcome == RunOutcome::GAVE_UP) &&
           end_request() == 0;
}

}  // namespace

RunResult run_port_tries(const CliOptions& options, const std::string& port, const FlashImage& image,
                         RunOutput& output, double retry_link_s) {
    RunResult result = run_port(options, port, image, output);
    CliOptions again = options;
    again.link_timeout_s = retry_link_s;
    for (int retry = 1; retry <= options.retries && worth_another_try(result); ++retry) {
        output.line("try " + std::to_string(retry + 1) + " of " + std::to_string(options.retries + 1) +
                    ", after: " + result.message);
        RunResult next = run_port(again, port, image, output);
        if (next.outcome == RunOutcome::NOT_STARTED) {
            // The port is gone or taken: the last try that reached the board tells.
            break;
        }
        next.tries = result.tries + 1;
        next.seconds += result.seconds;
        next.resent += result.resent;
        result = next;
    }
    return result;
}
