#include "cli/interruption.h"

#include <csignal>

#include "platform/closed_pipes.h"

namespace {

volatile std::sig_atomic_t requested = 0;

extern "C" void request_end(int signal_number) {
    requested = signal_number;
    // Some C runtimes (Windows') restore the default before calling a handler.
    std::signal(signal_number, request_end);
}

}  // namespace

void catch_interruptions() {
    std::signal(SIGINT, request_end);
    std::signal(SIGTERM, request_end);
    survive_closed_pipes();
}

int interruption_signal() {
    return requested;
}
