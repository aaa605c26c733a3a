#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/output/checked_output.h"

// Each port's trace in a file of its own (--trace-dir), named after the port:
// com3, COM3 and \\.\com3 write com3.trace, /dev/ttyUSB0 dev_ttyUSB0.trace.
// Names that would give one file (work/x_y and work/x/y, or names that differ
// only in case, for folders that ignore it) give the later port's file a
// number: work_x_y-2.trace. The file names for `ports`, in their order.
std::vector<std::string> trace_file_names(const std::vector<std::string>& ports);

// Opens `folder`/`file_name` for the trace of `port`; the folder is made if it
// is not there. Null, with a one-line reason in `error`, when the file cannot
// be written.
std::FILE* open_trace_file(const std::string& folder, const std::string& file_name, const std::string& port,
                           std::string& error);

// "the trace in traces/com1.trace is incomplete: No space left on device"
std::string describe_trace_loss(const std::string& folder, const std::string& file_name, const CheckedOutput& trace);
