#include "platform/closed_pipes.h"

#include <poll.h>
#include <sys/stat.h>

#include <csignal>

void survive_closed_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool reader_has_gone(std::FILE* stream) {
    const int fd = fileno(stream);
    struct stat kind;
    if (fd < 0 || fstat(fd, &kind) != 0 || !(S_ISFIFO(kind.st_mode) || S_ISSOCK(kind.st_mode))) {
        return false;
    }
    // A pipe without readers polls as an error; a closed socket as hung up.
    pollfd probe{fd, POLLOUT, 0};
    return poll(&probe, 1, 0) == 1 && (probe.revents & (POLLERR | POLLHUP)) != 0;
}
