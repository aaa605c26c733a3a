#pragma once

#include <cstdio>
#include <string>

// A port's trace in a file of its own (--trace-dir), named after the port:
// com3 and \\.\com3 write com3.trace, /dev/ttyUSB0 dev_ttyUSB0.trace. The
// folder is made if it is not there. Null, with a one-line reason in `error`,
// when the file cannot be written.
std::FILE* open_trace_file(const std::string& folder, const std::string& port, std::string& error);
