// dfut-cli: the update without a window, for scripted production use and as the
// driver of end-to-end tests. It runs the same job record, image and state
// machine as the window, ticked the same way, and writes the same trace.
//
//   dfut-cli [--timeout SECONDS] PORT
//
// Exit status: 0 completed, 1 the device's CRC differed, 2 could not start
// (bad arguments, no image, the port does not open or is no serial port),
// 3 --timeout passed first.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "cli/port_argument.h"
#include "cli/progress_line.h"
#include "cli/write_time_limit.h"
#include "common/status.h"
#include "job/firmware_image.h"
#include "job/state_machine.h"
#include "job/update_run.h"

namespace {

enum ExitStatus { COMPLETED = 0, CRC_FAILED = 1, NOT_STARTED = 2, TIMED_OUT = 3 };

int usage(const char* message) {
    std::fprintf(stderr, "dfut-cli: %s\nusage: dfut-cli [--timeout SECONDS] PORT\n"
                         "  PORT is comN, \\\\.\\comN or a serial device path\n"
                         "  SECONDS is any positive number, or inf for no limit (the default)\n",
                 message);
    return NOT_STARTED;
}

struct Arguments {
    std::string port;
    double timeout_seconds = std::numeric_limits<double>::infinity();
};

// Any positive number of seconds, however large, and "inf"; not 0, not
// negative, not "nan" (which fails every comparison).
bool parse_seconds(const char* text, double& seconds) {
    char* end = nullptr;
    seconds = std::strtod(text, &end);
    return end != text && *end == '\0' && seconds > 0;
}

bool parse_arguments(int argc, char** argv, Arguments& args, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0) {
            if (i + 1 >= argc || !parse_seconds(argv[++i], args.timeout_seconds)) {
                error = "--timeout needs a positive number of seconds, or inf";
                return false;
            }
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            error = std::string("unknown option ") + argv[i];
            return false;
        } else if (args.port.empty()) {
            args.port = argv[i];
        } else {
            error = "only one PORT";
            return false;
        }
    }
    if (args.port.empty()) {
        error = "no PORT given";
        return false;
    }
    return true;
}

int not_a_serial_port(const std::string& argument) {
    std::fflush(stdout);
    std::fprintf(stderr, "dfut-cli: %s is not a serial port\n", argument.c_str());
    return NOT_STARTED;
}

// Says why the port at `path` did not open. Only terminals open as ports, and
// anything else fails as not present: when the path is there all the same (a
// file, a FIFO, a directory), the user named something other than a serial port.
int report_unopened_port(const std::string& argument, const char* path) {
    const DWORD code = GetLastError();
    std::error_code ignored;
    if (code == ERROR_FILE_NOT_FOUND && std::filesystem::exists(path, ignored)) {
        return not_a_serial_port(argument);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "dfut-cli: cannot open %s: %s (error %lu)\n", path,
                 code == ERROR_ACCESS_DENIED ? "in use already" : "not present", static_cast<unsigned long>(code));
    return NOT_STARTED;
}

// A run given up on may leave part of a frame that the device never took:
// discarding it lets the port close at once instead of draining first.
void abandon_run(UpdateJob& job) {
    PurgeComm(job.port, PURGE_TXCLEAR | PURGE_RXCLEAR);
    close_run_port(job);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!parse_arguments(argc, argv, args, error)) {
        return usage(error.c_str());
    }

    static UpdateJob job;
    init_update_job(job);
    load_firmware_image(job);
    if (job.image == nullptr) {
        std::fprintf(stderr, "dfut-cli: this program carries no firmware image\n");
        return NOT_STARTED;
    }

    const std::string path = port_path_for(args.port);
    switch (start_update_run(job, path.c_str())) {
    case RunStart::PORT_NOT_OPENED:
        return report_unopened_port(args.port, path.c_str());
    case RunStart::LINE_NOT_SET:
        // Its settings cannot be read, so it is no serial port: nothing is
        // written to it.
        close_run_port(job);
        return not_a_serial_port(args.port);
    case RunStart::STARTED:
        break;
    }
    if (!limit_write_time(job.port)) {
        close_run_port(job);
        std::fflush(stdout);
        std::fprintf(stderr, "dfut-cli: cannot set a write time-out on %s\n", path.c_str());
        return NOT_STARTED;
    }

    ProgressLine progress(stderr);
    const bool show_progress = isatty(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        job_tick(job);
        if (show_progress) {
            progress.update(job);
        }
        if (job.state == Completed) {
            set_status("Programming Completed");
            close_run_port(job);
            progress.finish();
            return COMPLETED;
        }
        if (job.state == Failed) {
            close_run_port(job);
            progress.finish();
            return CRC_FAILED;
        }
        // In seconds as a double, so that no limit, however large, overflows.
        const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;
        if (ran.count() >= args.timeout_seconds) {
            abandon_run(job);
            std::fflush(stdout);
            progress.finish();
            std::fprintf(stderr, "dfut-cli: no completed update within %g s (status: %s)\n",
                         args.timeout_seconds, status_text);
            return TIMED_OUT;
        }
        Sleep(TICK_INTERVAL_MS);
    }
}
