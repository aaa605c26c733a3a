// Whether a standard stream reaches a person at a terminal (console), for
// programs that write differently for people and for scripts.
#pragma once

#include <cstdio>

bool is_terminal(std::FILE* stream);
