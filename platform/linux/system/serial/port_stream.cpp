// The C library's fopen as the program's code calls it, given the meaning
// that the Windows C runtime gives a serial port name: "\\.\comN" opens that
// port's device, found and locked as CreateFileA finds and locks it, so a port
// that is held open elsewhere (this process included), or a name that stands
// for no terminal, does not open; one that this user may not open says so on
// standard error (permission_hint.h). Any other name goes to the C library
// unchanged. The linker sends every call of fopen here (--wrap=fopen, set
// where the layer is built).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/system/ports/permission_hint.h"
#include "platform/linux/system/ports/port_device.h"
#include "platform/linux/system/ports/port_names.h"

extern "C" FILE* __real_fopen(const char* path, const char* mode);

namespace {

int open_flags_for(const char* mode) {
    if (std::strchr(mode, '+') != nullptr) {
        return O_RDWR;
    }
    return mode[0] == 'r' ? O_RDONLY : O_WRONLY;
}

}  // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr || !is_port_name(path)) {
        return __real_fopen(path, mode);
    }
    // The probe opens and closes at once, as it always has; checking every
    // port for a holder first would slow the window's start by milliseconds a port.
    const int fd = open_port_device(path, open_flags_for(mode), true, false);
    if (fd < 0) {
        const int error_number = errno;
        if (error_number == EACCES || error_number == EPERM) {
            hint_at_missing_permission(path);
        }
        // The C runtime's word for a port that is held elsewhere.
        errno = error_number == EWOULDBLOCK ? EACCES : error_number;
        return nullptr;
    }
    // From here on the stream waits for data like any other.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        const int error_number = errno;
        close(fd);
        errno = error_number;
    }
    return stream;
}
