#pragma once

#include <string>

// A line for standard error with its control characters shown, not obeyed:
// a port or file name may hold an ESC that would steer the terminal, or a
// newline that would forge a line of its own. C0 controls and DEL become
// "\n", "\r", "\t" or "\x1b"; C1 controls in UTF-8 (U+0080-U+009F) "\xc2\x9b".
// Everything else, other UTF-8 included, stays as it is.
std::string printable(const std::string& text);
