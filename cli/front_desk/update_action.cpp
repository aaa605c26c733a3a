#include "cli/front_desk/update_action.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/front_desk/system_help.h"
#include "cli/image/image_input.h"
#include "cli/image/run_image.h"
#include "cli/many_ports/many_ports.h"
#include "cli/many_ports/ports_summary.h"
#include "cli/output/printable_text.h"
#include "cli/output/program_output.h"
#include "cli/port_run/run_end_requests.h"
#include "cli/port_run/run_result.h"
#include "cli/ports/port_argument.h"
#include "cli/results/board_records.h"
#include "cli/station/station.h"
#include "common/trace.h"
#include "platform/end_requests.h"
#include "platform/terminal_check.h"

namespace {

// The trace goes to standard output for one port, unless --json takes it or
// it reaches a person who did not ask for it; with several ports only to the
// files of --trace-dir.
bool wants_trace(const CliOptions& options) {
    if (options.json || options.ports.size() > 1 || options.station || !options.trace_dir.empty()) {
        return false;
    }
    switch (options.trace) {
    case CliOptions::Trace::ALWAYS:
        return true;
    case CliOptions::Trace::NEVER:
        return false;
    case CliOptions::Trace::WHEN_NOT_A_TERMINAL:
        break;
    }
    return !is_terminal(stdout);
}

}  // namespace

// Reads the image. A wait for it (a FIFO with no writer, a terminal, a slow
// pipe) holds nothing that ending at once would leave behind: an end request
// ends it there and then.
bool load_command_image(const CliOptions& options, FlashImage& image, std::string& error) {
    const ImageRequest request{options.image_file, options.image_format, options.pad_byte, options.allow_sparse};
    if (options.image_file.empty()) {
        return load_run_image(request, image, error);
    }
    const std::string name = image_input_name(options.image_file);
    if (options.image_file == "-" && is_terminal(stdin)) {
        say("reading the image from standard input, this terminal; end it with " +
            std::string(system_help().end_of_input));
    }
    end_at_once_saying("dfut-cli: interrupted while reading the image from " + printable(name) +
                       "; nothing was sent\n");
    const bool loaded = load_run_image(request, image, error);
    end_cleanly_from_here();
    return loaded;
}

RunSettings run_settings(const CliOptions& options) {
    return RunSettings{options.plan, RunLimits{options.link_timeout_s, options.stall_timeout_s, options.timeout_s},
                       options.retries};
}

int run_update(const CliOptions& options) {
    std::string error;
    if (!check_port_arguments(options.ports, error)) {
        return refuse_arguments(error);
    }
    // Before the image's trace: a database that cannot take the rows ends
    // the command with its reason alone, and Ctrl-C while connecting to it
    // ends the command as Ctrl-C does.
    catch_end_requests_for_runs();
    if (!open_board_records(options.record_target, error)) {
        say(error);
        return end_request() != 0 ? exit_status_of(RunOutcome::INTERRUPTED, end_request()) : exit_code(ExitStatus::NOT_STARTED);
    }
    const bool tracing = wants_trace(options);
    set_trace_enabled(tracing);

    // Read once, then shared by every port's run.
    FlashImage image;
    if (!load_command_image(options, image, error)) {
        close_board_records();
        say(error);
        return exit_code(ExitStatus::NOT_STARTED);
    }
    if (!image.note.empty()) {
        say(image.name + ": " + image.note);
    }
    if (options.station) {
        const StationSettings station{options.ports, options.trace_dir, run_settings(options), options.boards,
                                      options.serve};
        ResultOutlets outlets{&image, options.json};
        const int status = run_station(station, image, outlets);
        close_board_records();
        return status;
    }
    ResultOutlets outlets{&image, options.json};
    const std::vector<RunResult> results = run_many_ports(
        ManyPortsSettings{options.ports, options.trace_dir, run_settings(options)}, image, tracing, outlets);
    if (results.size() > 1) {
        say(summary_of(results));
    }
    close_board_records();
    return outlets.worst_status;
}
