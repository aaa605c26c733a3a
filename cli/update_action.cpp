#include "cli/update_action.h"

#include <cstdio>
#include <string>

#include "cli/image_input.h"
#include "cli/one_port_update.h"
#include "cli/port_argument.h"
#include "cli/printable_text.h"
#include "cli/program_output.h"
#include "cli/run_end_requests.h"
#include "cli/run_image.h"
#include "cli/run_result.h"
#include "cli/several_ports_update.h"
#include "cli/station.h"
#include "cli/system_help.h"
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

// Reads the image. A wait for it (a FIFO with no writer, a terminal, a slow
// pipe) holds nothing that ending at once would leave behind: an end request
// ends it there and then.
bool load_image(const CliOptions& options, FlashImage& image, std::string& error) {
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

}  // namespace

int run_update(const CliOptions& options) {
    std::string error;
    if (!check_port_arguments(options.ports, error)) {
        return refuse_arguments(error);
    }
    catch_end_requests_for_runs();
    const bool tracing = wants_trace(options);
    set_trace_enabled(tracing);

    // Read once, then shared by every port's run.
    FlashImage image;
    if (!load_image(options, image, error)) {
        say(error);
        return NOT_STARTED;
    }
    if (!image.note.empty()) {
        say(image.name + ": " + image.note);
    }
    if (options.station) {
        return run_station(options, image);
    }
    if (options.ports.size() == 1) {
        return run_one_port(options, image, tracing);
    }
    return run_several_ports(options, image);
}
