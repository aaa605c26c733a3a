#include "platform/terminal_check.h"

#include <io.h>

bool is_terminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}
