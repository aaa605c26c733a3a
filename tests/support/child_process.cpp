/*
 * Starts a program with fork and execvpe, with its standard streams wired as a ChildStart asks,
 * then lets the owner read its output, signal it and end it. The constructor opens every
 * descriptor close-on-exec before forking and keeps only the read ends (out_fd_, err_fd_) in the
 * parent; started_at_ is taken just before fork. collect is the one reader: wait_for_output,
 * collect_for and finish loop over it until their condition holds or their deadline passes, and a
 * stream closes itself at end of file. reap fills end_ once from wait4; after that, running,
 * send_signal and cpu_seconds go by the stored result, not the pid.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Exit status the child gives when it cannot set up its terminal or folder or cannot run the
// program, the same status a shell gives for a command it cannot find.
constexpr int COULD_NOT_RUN = 127;

// The part before the first '='; a text with no '=' is returned whole, so "NAME" and "NAME=value"
// have the same name.
std::string name_of(const std::string& variable) {
    return variable.substr(0, variable.find('='));
}

// This process's environment with `changes` made.
std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const bool changed = std::any_of(changes.begin(), changes.end(),
                                         [&](const std::string& change) { return name_of(change) == name_of(text); });
        if (!changed) result.push_back(text);
    }
    // For example, the changes {"PATH=/x", "HOME"} drop the inherited PATH and HOME, then add
    // PATH=/x, while HOME stays out because it has no '='.
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos) result.push_back(change);
    }
    return result;
}

// Null-terminated arrays for exec that point into `strings`; they are valid only while those
// strings live unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A terminal as a person's: raw, so that the reader sees the bytes as written.
// The master, or -1; `slave` gets the other end.
int open_terminal(int& slave) {
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process
    // itself.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        return -1;
    }
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        close(master);
        if (slave >= 0) close(slave);
        return -1;
    }
    // Raw mode turns off echo and line editing, so the program's bytes reach the master unchanged.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    return master;
}

// Whether what a read returned ends the stream: end of file, or (on a
// terminal's master once the program has closed it) EIO.
bool stream_ended(ssize_t count) {
    // EINTR and EAGAIN mean try again, so the stream stays open; any other error, such as EIO on a
    // master whose other end has closed, ends it.
    return count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN);
}

double seconds_of(const timeval& time) {
    // For example, 1 s and 250000 µs give 1.25.
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Sets fd to -1 so that a second call does nothing and streams_open sees the stream as closed.
void close_if_open(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const ChildStart& start) {
    // Copies, because pointers needs mutable strings, and argv and envp must stay valid in the
    // child until execvpe.
    std::vector<std::string> args = start.args;
    std::vector<std::string> environment = changed_environment(start.environment);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);
    // The user is looked up before fork, since getpwnam is not one of the calls that are safe
    // between fork and exec; its ids are copied out of the returned entry.
    std::optional<passwd> nobody;
    if (start.as_nobody) {
        if (const passwd* entry = getpwnam("nobody")) nobody = *entry;
    }

    // Close-on-exec everywhere, so that a child started meanwhile by another
    // thread does not hold these open and delay their end of file.
    int out[2] = {-1, -1};
    if (start.output_file.empty()) {
        // On any setup failure the constructor returns with pid_ still -1, so started() is false
        // and finish returns the default ChildEnd.
        if (pipe2(out, O_CLOEXEC) != 0) return;
    } else {
        // With an output file, out[0] stays -1: standard output is never read, and out() stays
        // empty.
        out[1] = open(start.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out[1] < 0) return;
    }
    int err[2] = {-1, -1};
    if (start.errors == ChildStart::Errors::PIPE && pipe2(err, O_CLOEXEC) != 0) {
        close_if_open(out[0]);
        close_if_open(out[1]);
        return;
    }
    // For TERMINAL, err[0] gets the master and err[1] the slave that the child will write to.
    if (start.errors == ChildStart::Errors::TERMINAL && (err[0] = open_terminal(err[1])) < 0) {
        close_if_open(out[0]);
        close_if_open(out[1]);
        return;
    }

    // -1 means standard input is inherited from this process.
    const int in = start.input_file.empty() ? -1 : open(start.input_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (!start.input_file.empty() && in < 0) {
        close_if_open(out[0]);
        close_if_open(out[1]);
        close_if_open(err[0]);
        close_if_open(err[1]);
        return;
    }

    // Flushes stdio buffers so the forked child cannot write this process's pending output a
    // second time.
    std::fflush(nullptr);
    started_at_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        // Only calls that are safe between fork and exec in a threaded process.
        if (in >= 0) dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        if (start.errors == ChildStart::Errors::WITH_OUTPUT) {
            // WITH_OUTPUT sends both streams to out[1], so their bytes interleave in out().
            dup2(out[1], STDERR_FILENO);
        } else if (err[1] >= 0) {
            dup2(err[1], STDERR_FILENO);
        }
        // A person's terminal is the controlling terminal of the session that
        // runs on it.
        if (start.errors == ChildStart::Errors::TERMINAL &&
            (setsid() < 0 || ioctl(STDERR_FILENO, TIOCSCTTY, 0) != 0)) {
            // setsid starts a session with no controlling terminal; TIOCSCTTY on standard error,
            // the slave, then makes it that session's controlling terminal.
            _exit(COULD_NOT_RUN);
        }
        if (!start.working_folder.empty() && chdir(start.working_folder.c_str()) != 0) _exit(COULD_NOT_RUN);
        // Groups first, then the group id, then the user id: once the user id is dropped, the
        // earlier calls would be refused.
        if (start.as_nobody && (!nobody || setgroups(0, nullptr) != 0 ||
                                setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
                                setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)) {
            _exit(COULD_NOT_RUN_AS_NOBODY);
        }
        // Returns only on failure, and the exit status below then reports it.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(start.as_nobody ? COULD_NOT_RUN_AS_NOBODY : COULD_NOT_RUN);
    }
    // The parent closes the child's ends; if it kept the write ends, its reads would never see end
    // of file.
    if (in >= 0) close(in);
    close_if_open(out[1]);
    close_if_open(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // fork failed: there is no child, so nothing will ever come on the read ends.
    if (pid_ < 0) {
        close_if_open(out_fd_);
        close_if_open(err_fd_);
    }
}

// Standard output on a pipe, standard error inherited, no changes to the environment, this
// process's folder, and not as nobody.
ChildProcess::ChildProcess(const std::vector<std::string>& args)
    : ChildProcess(ChildStart{args, {}, "", "", ChildStart::Errors::INHERITED, false}) {}

// SIGKILL, then a blocking reap, so the child is killed and reaped before the object goes.
ChildProcess::~ChildProcess() {
    if (running()) {
        kill(pid_, SIGKILL);
        reap(0);
    }
    close_if_open(out_fd_);
    close_if_open(err_fd_);
}

// wait4 returns the pid only once the child has ended; with WNOHANG it returns 0 while the child
// runs and end_ is left as it was. `took` is measured at reaping time, so a late reap lengthens
// it.
void ChildProcess::reap(int options) {
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, options, &usage) != pid_) return;
    reaped_ = true;
    end_.took = Clock::now() - started_at_;
    end_.exited = WIFEXITED(status);
    end_.status = end_.exited ? WEXITSTATUS(status) : -1;
    end_.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    // ru_maxrss is given in kilobytes on Linux.
    end_.peak_memory_kib = usage.ru_maxrss;
}

// A pid of 0 or below means the program never started.
bool ChildProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    reap(WNOHANG);
    return !reaped_;
}

// After reaping, the figure from wait4; while the program runs, its /proc stat file, read anew on
// each call.
double ChildProcess::cpu_seconds() const {
    if (reaped_) return end_.cpu_seconds;
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    // The command name in parentheses may itself hold spaces or ')', so parsing starts after the
    // last ')'.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return 0;
    // After the name: state, then ten more fields, then user and system time in clock ticks.
    std::istringstream fields(stat.substr(name_end + 1));
    std::string skipped;
    // Skips the state and the next ten fields, which leaves utime and stime as the next two.
    for (int i = 0; i < 11; ++i) fields >> skipped;
    double user_ticks = 0, system_ticks = 0;
    fields >> user_ticks >> system_ticks;
    // Ticks to seconds: for example, 250 ticks at 100 per second is 2.5 s. If the file cannot be
    // read, the string is empty and this returns 0 above.
    return (user_ticks + system_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Piece ends grow in arrival order, so the first end above `position` marks the piece holding it:
// with pieces {(5, t1), (12, t2)}, position 7 gives t2, position 12 or more gives the last time
// t2, and no pieces gives a default time_point.
TimedText::Clock::time_point TimedText::arrival(size_t position) const {
    for (const auto& piece : pieces) {
        if (position < piece.first) return piece.second;
    }
    return pieces.empty() ? Clock::time_point{} : pieces.back().second;
}

void ChildProcess::collect(Clock::time_point deadline) {
    // Time left is clamped at 0 so that poll returns at once once the deadline has passed; a
    // negative timeout would make it wait without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // poll skips an entry whose fd is -1 and leaves its revents at 0, so a closed stream is never
    // read.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // Timeout or error: nothing is read this round, and the callers' loops check their deadline.
    if (poll(fds, 2, static_cast<int>(std::max(left, 0ms).count())) <= 0) return;
    // One time stamp for all bytes read in this round.
    const Clock::time_point now = Clock::now();
    const struct {
        int& fd;
        std::string& text;
        short events;
    } streams[] = {{out_fd_, out_.text, fds[0].revents}, {err_fd_, err_, fds[1].revents}};
    for (const auto& stream : streams) {
        if (stream.fd < 0 || stream.events == 0) continue;
        char chunk[4096];
        // One read of at most 4096 bytes per stream per call; more data waits for the next call.
        const ssize_t count = read(stream.fd, chunk, sizeof chunk);
        if (count > 0) {
            stream.text.append(chunk, static_cast<size_t>(count));
            // Only standard output is stamped; each piece's end is the text's size after the
            // append.
            if (&stream.text == &out_.text) out_.pieces.emplace_back(out_.text.size(), now);
        } else if (stream_ended(count)) {
            // A hang-up also sets revents; the read then returns 0 or EIO, and the stream closes
            // here.
            close_if_open(stream.fd);
        }
    }
}

// The text is checked before any read, so text already collected returns at once.
bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (out_.text.find(text) == std::string::npos && streams_open() && Clock::now() < deadline) {
        collect(deadline);
    }
    // Checked again, so text that came on the last read still counts.
    return out_.text.find(text) != std::string::npos;
}

void ChildProcess::collect_for(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (streams_open() && Clock::now() < deadline) {
        collect(deadline);
    }
}

// Once the child is reaped its pid may belong to another process, so no signal is sent.
void ChildProcess::send_signal(int signal_number) const {
    if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

// Only standard output is closed; standard error, if piped, is still read.
void ChildProcess::close_output() {
    close_if_open(out_fd_);
}

ChildEnd ChildProcess::finish(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return end_;
    // The deadline counts from the start, not from this call: finish(2 min) after one minute of
    // running waits at most one more.
    const Clock::time_point deadline = started_at_ + limit;
    while (streams_open() && Clock::now() < deadline) {
        collect(deadline);
    }
    // A program that closed its streams (or writes to a file) may still run.
    while (running() && Clock::now() < deadline) {
        // Checks every 10 ms, never sleeping past the deadline.
        std::this_thread::sleep_for(std::min<Clock::duration>(10ms, deadline - Clock::now()));
    }
    // Marked killed; the blocking reap below then records an end by signal, with exited false and
    // status -1.
    if (running()) {
        end_.killed = true;
        kill(pid_, SIGKILL);
    }
    // running() may already have reaped the child, and a second wait4 would fail.
    if (!reaped_) reap(0);
    return end_;
}

// Only standard output is returned; standard error goes to this process's.
std::string run_command(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    ChildProcess child(args);
    child.finish(limit);
    return child.out();
}
