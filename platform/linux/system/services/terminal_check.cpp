#include "platform/terminal_check.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

// Every terminal the program meets here speaks the VT100's escapes, except
// one that says it is dumb.
bool allow_cursor_moves(std::FILE* stream) {
    const char* kind = std::getenv("TERM");
    return is_terminal(stream) && !(kind != nullptr && std::string(kind) == "dumb");
}

int terminal_rows(std::FILE* stream) {
    winsize size{};
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
}
