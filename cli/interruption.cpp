#include "cli/interruption.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t requested = 0;

extern "C" void request_end(int signal_number) {
    requested = signal_number;
    // The next one is not caught: a user who presses Ctrl-C again means it.
    std::signal(signal_number, SIG_DFL);
}

}  // namespace

void catch_interruptions() {
    std::signal(SIGINT, request_end);
    std::signal(SIGTERM, request_end);
}

int interruption_signal() {
    return requested;
}
