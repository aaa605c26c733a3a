#include "platform/end_requests.h"

#include <signal.h>

namespace {

volatile sig_atomic_t requested = 0;

extern "C" void note_request(int signal_number) {
    if (requested == 0) {
        requested = signal_number;
    }
}

// The signals whose default action ends the process, less those that report
// a fault of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGSYS, SIGTRAP) and SIGKILL, which no program can catch.
constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

}  // namespace

void catch_end_requests() {
    struct sigaction action = {};
    action.sa_handler = note_request;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : ENDING_SIGNALS) {
        sigaction(signal_number, &action, nullptr);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaction(signal_number, &action, nullptr);
    }
}

int end_request() {
    return requested;
}
