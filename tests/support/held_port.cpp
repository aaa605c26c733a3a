#include "tests/support/held_port.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int HOLDER_FAILED = 2;

}  // namespace

HeldPort::HeldPort(const std::function<bool()>& hold) {
    int ready[2];
    int release[2];
    // Close-on-exec: a program that a test starts meanwhile holds no end of them.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(release, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    holder_ = fork();
    if (holder_ == 0) {
        close(ready[0]);
        close(release[1]);
        const char answer = hold() ? 'y' : 'n';
        const bool said = write(ready[1], &answer, 1) == 1;
        // Holds the port until the release pipe closes: released, or the test
        // process gone.
        char ignored;
        while (read(release[0], &ignored, 1) > 0) {
        }
        _exit(said && answer == 'y' ? 0 : HOLDER_FAILED);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 'n';
    held_ = holder_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
}

HeldPort::~HeldPort() {
    release();
}

bool HeldPort::release() {
    if (release_ < 0) {
        return false;
    }
    close(release_);
    release_ = -1;
    int status = 0;
    return holder_ > 0 && waitpid(holder_, &status, 0) == holder_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
