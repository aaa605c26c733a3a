#pragma once

#include <cstdio>

// --list: the serial ports present, a line each, sorted by number: the comN
// name, the device, whether it can be opened and, on Linux, its
// /dev/serial/by-id/ name. With none, says so on `errors`.
void print_port_list(std::FILE* out, std::FILE* errors);
