#include "platform/terminal_check.h"

#include <io.h>

#include "platform/win32.h"

// A console, not any character device: _isatty also says yes for NUL and for
// a serial port.
bool is_terminal(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}
