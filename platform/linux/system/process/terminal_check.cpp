/*
 * Tells whether a stdio stream is attached to a terminal.
 */
#include "platform/terminal_check.h"

#include <unistd.h>

bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}
