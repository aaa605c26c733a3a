// Whether a standard stream reaches a person at a terminal (console), for
// programs that write differently for people and for scripts.
#pragma once

#include <cstdio>

bool is_terminal(std::FILE* stream);

// Whether a terminal stream takes the escapes that move the cursor and erase
// a line (a display redrawn in place). Windows: a console that can be told to
// take them, and is told so here.
bool allow_cursor_moves(std::FILE* stream);

// The rows of the terminal (console window) that the stream reaches; 0 when
// it is none or does not say.
int terminal_rows(std::FILE* stream);
