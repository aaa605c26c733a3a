#pragma once

#include <cstdio>

// The usage that --help prints.
void print_help(std::FILE* out);
