#include "platform/end_requests.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace {

// Read by every run's thread (dfut-cli's many ports): an atomic, lock-free and
// so safe in a signal handler too.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_request(int signal_number) {
    const int saved_errno = errno;  // the interrupted call's, whatever it was
    int none = 0;
    requested.compare_exchange_strong(none, signal_number);
    errno = saved_errno;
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
    return requested.load();
}
