// dfut-cli: the update without a window, for firmware engineers, production
// lines and scripts. It runs the same job record, state machine and trace as
// the window, but waits its own way: each reply is taken the moment it is
// whole and the next request goes out at once (GatheredReplies). Around them
// it adds what a command-line tool owes its users: options, time limits that
// explain themselves, a clean end on Ctrl-C, and one result line.
// `dfut-cli --help` tells the rest.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/gathered_replies.h"
#include "cli/help_text.h"
#include "cli/interruption.h"
#include "cli/open_failure_text.h"
#include "cli/port_argument.h"
#include "cli/port_listing.h"
#include "cli/progress_line.h"
#include "cli/run_image.h"
#include "cli/run_report.h"
#include "cli/run_watch.h"
#include "common/trace.h"
#include "common/version.h"
#include "job/state_machine.h"
#include "job/update_run.h"
#include "protocol/serial_link.h"
#include "platform/person_terminal.h"
#include "platform/terminal_check.h"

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

enum ExitStatus { COMPLETED = 0, CRC_FAILED = 1, NOT_STARTED = 2, GAVE_UP = 3, SIGNALLED_BASE = 128 };

// Standard error's lines follow whatever the trace wrote before them, and
// reach a reader at once: the Windows C runtime buffers a standard error that
// is not a console.
void say(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "dfut-cli: %s\n", text.c_str());
    std::fflush(stderr);
}

int refuse_arguments(const std::string& error) {
    say(error);
    std::fputs("Try 'dfut-cli --help'.\n", stderr);
    return NOT_STARTED;
}

int print_version() {
    static UpdateJob job;
    init_update_job(job);
    set_trace_enabled(false);
    std::printf("dfut-cli %s\n", DFUT_VERSION);
    RunImage image;
    std::string error;
    if (!load_run_image(job, "", std::nullopt, image, error)) {
        std::printf("carried image: none\n");
        return COMPLETED;
    }
    std::printf("carried image: %d bytes, CRC 0x%04x (CRC-16/MODBUS of the image zero-padded to %d bytes)\n",
                image.length, image.crc, job.image_size);
    return COMPLETED;
}

bool wants_trace(CliOptions::Trace trace) {
    switch (trace) {
    case CliOptions::Trace::ALWAYS:
        return true;
    case CliOptions::Trace::NEVER:
        return false;
    case CliOptions::Trace::WHEN_NOT_A_TERMINAL:
        break;
    }
    return !is_terminal(stdout);
}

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
std::string image_line(const RunImage& image, AfterLink after_link) {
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

int exit_status_for(RunEnd end) {
    switch (end) {
    case RunEnd::COMPLETED:
        return COMPLETED;
    case RunEnd::CRC_FAILED:
        return CRC_FAILED;
    default:
        return GAVE_UP;
    }
}

int run_update(const CliOptions& options) {
    catch_interruptions();
    const bool tracing = wants_trace(options.trace);
    set_trace_enabled(tracing);

    static UpdateJob job;
    init_update_job(job);
    static GatheredReplies replies;
    job.waiting = &replies;
    RunImage image;
    std::string error;
    if (!load_run_image(job, options.image_file, options.image_format, image, error)) {
        say(error);
        return NOT_STARTED;
    }
    job.plan = options.plan;
    const std::string path = port_path_for(options.port);
    if (is_person_terminal(path)) {
        say(options.port + " is a terminal, not a serial line");
        return NOT_STARTED;
    }
    switch (start_update_run(job, path.c_str())) {
    case RunStart::PORT_NOT_OPENED:
        say(describe_open_failure(options.port, path, GetLastError()));
        return NOT_STARTED;
    case RunStart::LINE_NOT_SET:
        // Its settings cannot be read, so it is no serial port: nothing is written to it.
        close_run_port(job);
        say(options.port + " is not a serial port");
        return NOT_STARTED;
    case RunStart::STARTED:
        break;
    }
    if (!port_limit_write_time(job.port, WRITE_TOTAL_TIMEOUT_MS)) {
        close_run_port(job);
        say("cannot set a write time-out on " + options.port);
        return NOT_STARTED;
    }
    // Said once the port is ours, before the first byte goes out to it.
    say(image_line(image, options.plan.after_link));
    // The progress line shares no line with the trace: it is drawn only when
    // the trace does not go to a terminal too.
    const bool show_progress = is_terminal(stderr) && !(tracing && is_terminal(stdout));
    ProgressLine progress(stderr);
    const RunLimits limits{options.link_timeout_s, options.stall_timeout_s, options.timeout_s};
    RunWatch watch(limits, RunWatch::Clock::now());
    for (;;) {
        job_tick(job);
        // The trace reaches a reader tick by tick, also through a pipe. Not by
        // line buffering: the Windows C runtime buffers _IOLBF streams fully.
        std::fflush(stdout);
        if (show_progress) {
            progress.update(job);
        }
        if (const int signal_number = interruption_signal()) {
            end_trace_line(job);
            abandon_run(job);
            progress.finish();
            say(describe_interruption(job));
            return SIGNALLED_BASE + signal_number;
        }
        const bool line_gone = job.state != Completed && !port_is_present(job.port);
        const RunWatch::Clock::time_point now = RunWatch::Clock::now();
        const RunEnd end = replies.refused_for_good() ? RunEnd::REFUSED : watch.after_tick(job, line_gone, now);
        if (end != RunEnd::RUNNING) {
            if (end == RunEnd::COMPLETED) {
                close_run_port(job);
            } else {
                end_trace_line(job);
                abandon_run(job);
            }
            progress.finish();
            const RunContext context{options.port, &image, limits, watch.seconds_since_start(now), &replies};
            say(describe_run_end(end, job, context));
            return exit_status_for(end);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CliOptions options;
    std::string error;
    if (!parse_command_line(argc, argv, options, error)) {
        return refuse_arguments(error);
    }
    switch (options.action) {
    case CliOptions::Action::HELP:
        print_help(stdout);
        return COMPLETED;
    case CliOptions::Action::VERSION:
        return print_version();
    case CliOptions::Action::LIST:
        print_port_list(stdout, stderr);
        return COMPLETED;
    case CliOptions::Action::UPDATE:
        break;
    }
    return run_update(options);
}
