#pragma once

// What a process holds, read from /proc: memory and open files. `pid` is a
// number or "self".

#include <dirent.h>

#include <fstream>
#include <string>

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"), -1 when unreadable.
inline long process_status_kib(const std::string& pid, const std::string& field) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Starts the process's peak resident memory (VmHWM) afresh from what it holds now.
inline bool forget_peak_memory(const std::string& pid) {
    std::ofstream clear("/proc/" + pid + "/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// The process's open file handles, -1 when unreadable.
inline int open_files(const std::string& pid) {
    DIR* folder = opendir(("/proc/" + pid + "/fd").c_str());
    if (folder == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(folder);
    // Less the one this count opened.
    return pid == "self" ? count - 1 : count;
}
