#include "platform/linux/system/ports/port_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/system/ports/held_files.h"
#include "platform/linux/system/ports/port_names.h"

namespace {

int fail_closing(int fd, int error_number) {
    close(fd);
    errno = error_number;
    return -1;
}

}  // namespace

int open_port_device(const char* name, int access, bool exclusive, bool untouched_if_held) {
    const std::string path = device_path_for(name);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Looked at before the open, so that opening has no effect on what is not
    // a port: a FIFO's writer is not woken, a read-only file not refused.
    struct stat kind;
    const bool found = stat(path.c_str(), &kind) == 0;
    if (found && !S_ISCHR(kind.st_mode)) {
        errno = ENOENT;
        return -1;
    }
    // A port that another program holds is left alone: opening a tty raises its
    // DTR and RTS, which would reset a device under that program's update. The
    // holder's TIOCEXCL refuses everyone but root before the driver is reached,
    // so only root needs the lock table, which costs several milliseconds a
    // read (the kernel waits out an RCU grace period): too dear for every probe.
    if (found && untouched_if_held && geteuid() == 0 && HeldFiles::now().holds(kind.st_dev, kind.st_ino)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    const int fd = open(path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // The path may have changed since; the descriptor is what counts. Character
    // devices that are not terminals (/dev/null, /dev/zero) show only here.
    if (fstat(fd, &kind) != 0 || !S_ISCHR(kind.st_mode) || !isatty(fd)) {
        return fail_closing(fd, ENOENT);
    }
    if (exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail_closing(fd, errno);
    }
    return fd;
}
