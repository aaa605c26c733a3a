#include "platform/end_requests.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Read by every run's thread (dfut-cli's many ports): an atomic, lock-free and
// so safe in a signal handler too.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

// What to say when a request ends the process at once; null while requests
// are only noted. The text lives in `last_words_text`, which changes only
// while the pointer is null.
std::string last_words_text;
std::atomic<const std::string*> last_words{nullptr};
static_assert(std::atomic<const std::string*>::is_always_lock_free);

// Only async-signal-safe calls: write and _exit.
[[noreturn]] void end_now(const std::string& words, int signal_number) {
    size_t written = 0;
    while (written < words.size()) {
        const ssize_t count = write(STDERR_FILENO, words.data() + written, words.size() - written);
        if (count <= 0) break;
        written += static_cast<size_t>(count);
    }
    _exit(128 + signal_number);
}

extern "C" void note_request(int signal_number) {
    const int saved_errno = errno;  // the interrupted call's, whatever it was
    int none = 0;
    requested.compare_exchange_strong(none, signal_number);
    if (const std::string* words = last_words.load()) {
        end_now(*words, requested.load());
    }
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

void end_at_once_saying(const std::string& words) {
    last_words.store(nullptr);
    last_words_text = words;
    last_words.store(&last_words_text);
    if (const int signal_number = requested.load()) {
        end_now(last_words_text, signal_number);
    }
}

void end_cleanly_from_here() {
    last_words.store(nullptr);
}
