#pragma once

#include <string>
#include <vector>

#include "cli/output/checked_output.h"

// Each port's trace in a file of its own (--trace-dir), named after the port:
// com3, COM3 and \\.\com3 write com3.trace, /dev/ttyUSB0 dev_ttyUSB0.trace.
// Names that would give one file (work/x_y and work/x/y, or names that differ
// only in case, for folders that ignore it) give the later port's file a
// number: work_x_y-2.trace. The file names for `ports`, in their order.
std::vector<std::string> trace_file_names(const std::vector<std::string>& ports);

// One port's trace in its file, `folder`/`file_name`: the calling thread's
// trace from start_port_trace to finish_port_trace.
struct PortTraceFile {
    std::string folder;
    std::string file_name;
    CheckedOutput output;
};

// Opens the file for the trace of `port` (the folder is made if it is not
// there), with a buffer that holds a tick's lines, and makes it the calling
// thread's trace. False, with a one-line reason in `error`, when the file
// cannot be written.
bool start_port_trace(PortTraceFile& trace, const std::string& port, std::string& error);

// Ends the calling thread's trace and closes the file. Why it is incomplete,
// "the trace in traces/com1.trace is incomplete: No space left on device",
// or empty when it is whole.
std::string finish_port_trace(PortTraceFile& trace);
