/*
 * Names, opens and closes each port's trace file. trace_file_names picks one distinct name per
 * port up front; start_port_trace opens the file and makes it the thread's trace;
 * finish_port_trace detaches it and reports any lost output. The two trace calls bracket a run on
 * the same thread.
 */
#include "cli/port_run/trace_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "cli/ports/port_argument.h"
#include "common/trace.h"

namespace {

constexpr char TRACE_EXTENSION[] = ".trace";

// "com3" for any spelling of port 3. Of a path, letters, digits, '.', '-' and
// '_' stay, and every run of anything else is one '_'.
std::string name_for(const std::string& port) {
    if (const std::optional<unsigned long> number = com_number(port)) {
        return "com" + std::to_string(*number);
    }
    std::string name;
    for (const char c : port) {
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        if (kept) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::vector<std::string> trace_file_names(const std::vector<std::string>& ports) {
    std::set<std::string> taken;  // in lower case
    std::vector<std::string> names;
    for (const std::string& port : ports) {
        const std::string name = name_for(port);
        std::string file_name = name + TRACE_EXTENSION;
        // Names are compared in lower case and numbered from 2 on a clash: work/x_y then work/x/y
        // give work_x_y.trace and work_x_y-2.trace.
        for (int number = 2; taken.count(lowercase(file_name)) != 0; ++number) {
            file_name = name + "-" + std::to_string(number) + TRACE_EXTENSION;
        }
        taken.insert(lowercase(file_name));
        names.push_back(file_name);
    }
    return names;
}

bool start_port_trace(PortTraceFile& trace, const std::string& port, std::string& error) {
    std::error_code made;
    // The folder's error is not reported by itself; if the folder is missing, the fopen below
    // fails and gives the reason.
    std::filesystem::create_directories(trace.folder, made);
    const std::string path = (std::filesystem::path(trace.folder) / trace.file_name).string();
    trace.output.stream = std::fopen(path.c_str(), "w");
    if (trace.output.stream == nullptr) {
        error = "cannot write the trace of " + port + " to " + path + ": " + std::strerror(errno);
        return false;
    }
    give_large_buffer(trace.output);
    // The thread's trace is switched on and pointed at the file only once the file is open.
    set_trace_enabled(true);
    set_trace_stream(trace.output.stream);
    return true;
}

std::string finish_port_trace(PortTraceFile& trace) {
    // The trace is detached before the file closes, so no trace line goes to a closed stream.
    set_trace_stream(nullptr);
    set_trace_enabled(false);
    close_checked(trace.output);
    if (!output_lost(trace.output)) return "";
    return "the trace in " + (std::filesystem::path(trace.folder) / trace.file_name).string() + " is incomplete: " +
           loss_reason(trace.output);
}
