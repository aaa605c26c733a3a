/*
 * Opens a port's trace file for writing in a folder it creates if needed, naming the file after
 * the port's characters; when the open fails it returns null with a one-line reason.
 */
#include "cli/trace_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Letters, digits, '.', '-' and '_' stay; every run of anything else is one '_'.
std::string file_name_for(const std::string& port) {
    std::string name;
    for (const char c : port) {
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        if (kept) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name + ".trace";
}

}  // namespace

std::FILE* open_trace_file(const std::string& folder, const std::string& port, std::string& error) {
    std::error_code made;
    // A folder that cannot be made is reported by the fopen below, with its errno.
    std::filesystem::create_directories(folder, made);
    const std::string path = (std::filesystem::path(folder) / file_name_for(port)).string();
    // "w" empties an earlier trace of the same port.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = "cannot write the trace of " + port + " to " + path + ": " + std::strerror(errno);
    }
    return file;
}
