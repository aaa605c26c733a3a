#include "cli/port_run/port_tries.h"

#include "platform/end_requests.h"

namespace {

// A refusal, silence and a CRC that differs are the board's or the line's of
// the moment; everything else (the port, the person) stays as it is.
// An end request that came as the try ended leaves its result as it is.
bool worth_another_try(const RunResult& result) {
    switch (result.outcome) {
    case RunOutcome::CRC_FAILED:
    case RunOutcome::NO_LINK:
    case RunOutcome::STALLED:
    case RunOutcome::TIMED_OUT:
    case RunOutcome::REFUSED:
        return end_request() == 0;
    default:
        return false;
    }
}

}  // namespace

RunResult run_port_tries(const RunSettings& settings, const std::string& port, const FlashImage& image,
                         RunOutput& output, double retry_link_s) {
    RunResult result = run_port(settings, port, image, output);
    RunSettings again = settings;
    again.limits.link_s = retry_link_s;
    for (int retry = 1; retry <= settings.retries && worth_another_try(result); ++retry) {
        output_line(output, "try " + std::to_string(retry + 1) + " of " + std::to_string(settings.retries + 1) +
                    ", after: " + result.message);
        RunResult next = run_port(again, port, image, output);
        if (next.outcome == RunOutcome::NOT_STARTED) {
            // The port is gone or taken: the last try that reached the board tells.
            break;
        }
        next.tries = result.tries + 1;
        next.seconds += result.seconds;
        next.resent += result.resent;
        next.resent_no_reply += result.resent_no_reply;
        next.resent_refused += result.resent_refused;
        next.resent_unreadable += result.resent_unreadable;
        result = next;
    }
    return result;
}
