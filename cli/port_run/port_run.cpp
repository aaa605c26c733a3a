#include "cli/port_run/port_run.h"

#include <cstdio>
#include <optional>

#include "cli/image/run_image.h"
#include "cli/port_run/port_job.h"
#include "cli/port_run/run_report.h"
#include "cli/port_run/run_watch.h"
#include "cli/ports/network_failure_text.h"
#include "cli/ports/open_failure_text.h"
#include "cli/ports/port_argument.h"
#include "common/trace.h"
#include "job/state_machine.h"
#include "job/update_run.h"
#include "line_waiting/gathering_waiting.h"
#include "network/network_address.h"
#include "network/network_line.h"
#include "platform/end_requests.h"
#include "platform/microsecond_clock.h"
#include "platform/person_terminal.h"
#include "platform/port_identity.h"
#include "protocol/frames.h"
#include "protocol/serial_link.h"

namespace {

// The longest frame, a 1035-byte block, needs 99 ms on the wire at 115200 8E1
// (11 bits a character), and a port with a buffer takes it at once: 500 ms
// lets it through with five times the wire time to spare. A peer that stops
// reading then holds a tick for at most two such writes (a resend and the
// next frame) and one read of at most 50 ms, so --timeout ends a stalled run
// about 1.05 s late at worst. No time per byte: every frame gets the same limit; a
// write that is not taken in time returns short, and the run sends the frame
// again on its reply time-out.
constexpr uint32_t WRITE_TOTAL_TIMEOUT_MS = 500;

// A run given up on may leave part of a frame that the device never took:
// discarding it lets the port close at once instead of draining first.
void abandon_run(UpdateJob& job) {
    port_discard(job.port);
    close_run_port(job);
}

// Between ticks the trace is in the middle of a line only while a block is
// out: "PROG ADDR ... - SENT - " waits for its "- OK".
void end_trace_line(const UpdateJob& job) {
    if (job.state == Programming) {
        trace("\n");
    }
}

// What the run is about to do with which image.
std::string image_line(const FlashImage& image, AfterLink after_link) {
    const std::string described = describe_run_image(image);
    switch (after_link) {
    case AfterLink::CHECK_ONLY:
        return "checking whether the device holds " + described;
    case AfterLink::CHECK_FIRST:
        return "checking whether the device holds " + described + "; sending it if not";
    case AfterLink::PROGRAM:
        break;
    }
    return "sending " + described;
}

// The figures of a run that went as far as the job shows.
void take_figures(const UpdateJob& job, const FlashImage& image, RunResult& result) {
    result.blocks_total = blocks_for(job.image_size);
    result.blocks = image_written(job) ? blocks_for(job.offset) : 0;
    result.resent = resends_total(job.resends);
    result.resent_no_reply = job.resends.no_reply;
    result.resent_refused = job.resends.refused;
    result.resent_unreadable = job.resends.unreadable;
    // The verify reply is the device's word on the image; a completed run
    // matched it, a failed one still holds the reply in its buffer.
    if (job.state == Completed) {
        result.device_crc = image.crc;
    } else if (job.state == Failed) {
        result.device_crc = device_crc_in_reply(job.frame);
    }
}

RunResult refused(RunResult result, const std::string& message) {
    result.outcome = RunOutcome::NOT_STARTED;
    result.message = message;
    return result;
}

}  // namespace

std::string why_not_a_line(const std::string& port, const std::string& path) {
    if (is_person_terminal(path)) {
        return port + " is a terminal, not a serial line";
    }
    if (find_port_device(path).makes_terminals) {
        return port + " makes a new pseudo-terminal at each open, not a serial line; name the pseudo-terminal "
                      "itself (/dev/pts/N)";
    }
    return "";
}

RunResult run_port(const RunSettings& settings, const std::string& port, const FlashImage& image,
                   RunOutput& output) {
    RunResult result;
    result.port = port;
    const std::string path = port_path_for(port);
    const bool network = names_network_line(port);
    const PortDevice device = network ? PortDevice{port, port} : find_port_device(path);
    result.device = device.path;
    const std::string not_a_line = network ? std::string() : why_not_a_line(port, path);
    if (!not_a_line.empty()) {
        return refused(result, not_a_line);
    }
    // Its own job and waiting, the image shared.
    PortJob port_job;
    UpdateJob& job = port_job.job;
    job.image = image.blocks.data();
    job.image_size = static_cast<int32_t>(image.blocks.size());
    job.flash_base = image.flash_base;
    job.plan = settings.plan;
    result.blocks_total = blocks_for(job.image_size);
    switch (start_update_run(job, path.c_str())) {
    case RunStart::PORT_NOT_OPENED:
        if (network && GetLastError() == NETWORK_CONNECT_INTERRUPTED) {
            result = refused(result, "interrupted while connecting to " + port + "; nothing was sent");
            result.outcome = RunOutcome::INTERRUPTED;
            result.signal_number = end_request();
            return result;
        }
        return refused(result, network ? describe_network_open_failure(port, GetLastError())
                                       : describe_open_failure(port, path, GetLastError()));
    case RunStart::LINE_NOT_SET:
        // Its settings cannot be read, so it is no serial port: nothing is written to it.
        close_run_port(job);
        return refused(result, port + " is not a serial port");
    case RunStart::STARTED:
        break;
    }
    if (!port_limit_write_time(job.port, WRITE_TOTAL_TIMEOUT_MS)) {
        close_run_port(job);
        return refused(result, "cannot set a write time-out on " + port);
    }
    if (network) {
        result.device = network_line_url(job.port);
        const std::string notice = network_line_notice(job.port);
        if (!notice.empty()) output_notice(output, notice);
    }
    // Said once the port is ours, before the first byte goes out to it.
    output_line(output, image_line(image, settings.plan.after_link));
    const RunLimits& limits = settings.limits;
    RunWatch watch(limits, monotonic_microseconds());
    for (;;) {
        job_tick(job);
        output_progress(output, job);
        // A run that has just reached its end (the reset answered, the CRC
        // told) is told as it ended, not as interrupted.
        const int signal_number = job.state == Completed || job.state == Failed ? 0 : end_request();
        const int64_t now_us = monotonic_microseconds();
        const std::optional<RunOutcome> outcome =
            signal_number != 0
                ? RunOutcome::INTERRUPTED
                : watch.after_tick(job, job.state != Completed && !port_is_present(job.port), now_us);
        if (!outcome) {
            continue;
        }
        // Read before the connection's record goes with the port.
        const std::string server_words = *outcome == RunOutcome::WENT_AWAY ? network_line_last_words(job.port) : "";
        const std::string line_fault = *outcome == RunOutcome::WENT_AWAY ? network_line_fault(job.port) : "";
        if (*outcome == RunOutcome::COMPLETED) {
            close_run_port(job);
        } else {
            end_trace_line(job);
            abandon_run(job);
        }
        finish_progress(output);
        take_figures(job, image, result);
        result.outcome = *outcome;
        result.signal_number = signal_number;
        result.seconds = watch.seconds_since_start(now_us);
        const RunContext context{port, &image, limits, result.seconds, &port_job.replies, server_words, line_fault};
        result.message = describe_outcome(*outcome, job, context);
        return result;
    }
}
