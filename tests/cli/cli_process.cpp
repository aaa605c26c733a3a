#include "tests/cli/cli_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int COULD_NOT_RUN = 127;

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A terminal as a person's: raw, so that the test sees the bytes as written.
// The master, or -1; `slave` gets the other end.
int open_terminal(int& slave) {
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
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    return master;
}

// Whether what a read returned ends the stream: end of file, or (on a
// terminal's master once the program has closed it) EIO.
bool stream_ended(ssize_t count) {
    return count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN);
}

}  // namespace

CliProcess::CliProcess(const CliStart& start) {
    std::vector<std::string> arguments = start.arguments;
    arguments.insert(arguments.begin(), DFUT_CLI_PROGRAM);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "DFUT_COMPORTS=", 14) != 0) environment.push_back(*variable);
    }
    if (!start.port_folder.empty()) environment.push_back("DFUT_COMPORTS=" + start.port_folder);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);

    std::optional<passwd> nobody;
    if (start.as_nobody) {
        if (const passwd* entry = getpwnam("nobody")) nobody = *entry;
    }

    int out_pipe[2];
    int err_pipe[2] = {-1, -1};
    int terminal_slave = -1;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    if (start.standard_error_on_terminal) {
        err_pipe[0] = open_terminal(terminal_slave);
        err_pipe[1] = terminal_slave;
    } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        err_pipe[0] = -1;
    }
    if (err_pipe[0] < 0) {
        ADD_FAILURE() << "no pipe or terminal for standard error";
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }

    std::fflush(nullptr);
    started_at_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        // Only calls that are safe between fork and exec in a threaded process.
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        if (!start.working_folder.empty() && chdir(start.working_folder.c_str()) != 0) _exit(COULD_NOT_RUN);
        if (start.as_nobody && (!nobody || setgroups(0, nullptr) != 0 ||
                                setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
                                setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)) {
            _exit(COULD_NOT_RUN_AS_NOBODY);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(start.as_nobody ? COULD_NOT_RUN_AS_NOBODY : COULD_NOT_RUN);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out_fd_);
        close(err_fd_);
        out_fd_ = err_fd_ = -1;
    }
}

CliProcess::~CliProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

void CliProcess::collect(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(std::max(left, 0ms).count())) <= 0) return;
    const struct {
        int& fd;
        std::string& text;
        short events;
    } streams[] = {{out_fd_, out_, fds[0].revents}, {err_fd_, err_, fds[1].revents}};
    for (const auto& stream : streams) {
        if (stream.fd < 0 || stream.events == 0) continue;
        char chunk[4096];
        const ssize_t count = read(stream.fd, chunk, sizeof chunk);
        if (count > 0) {
            stream.text.append(chunk, static_cast<size_t>(count));
        } else if (stream_ended(count)) {
            close(stream.fd);
            stream.fd = -1;
        }
    }
}

bool CliProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (out_.find(text) == std::string::npos && streams_open() && Clock::now() < deadline) {
        collect(deadline);
    }
    return out_.find(text) != std::string::npos;
}

bool CliProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) {
        reaped_ = true;
        ended_at_ = Clock::now();
    }
    return !reaped_;
}

void CliProcess::close_output() {
    if (out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

void CliProcess::send_signal(int signal_number) const {
    if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

CliResult CliProcess::finish(std::chrono::seconds limit) {
    CliResult result;
    if (pid_ <= 0) return result;
    const Clock::time_point deadline = started_at_ + limit;
    while (streams_open() && Clock::now() < deadline) {
        collect(deadline);
    }
    if (streams_open() && running()) {
        ADD_FAILURE() << "dfut-cli still running after " << limit.count() << " s; killed";
        kill(pid_, SIGKILL);
    }
    if (!reaped_) {
        waitpid(pid_, &wait_status_, 0);
        reaped_ = true;
        ended_at_ = Clock::now();
    }
    result.status = WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
    result.out = out_;
    result.err = err_;
    result.took = ended_at_ - started_at_;
    return result;
}

CliResult run_cli(const std::vector<std::string>& arguments, const std::string& port_folder,
                  std::chrono::seconds limit) {
    CliProcess process(CliStart{arguments, port_folder, "", false, false});
    return process.finish(limit);
}
