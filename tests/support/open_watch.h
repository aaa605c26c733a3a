#pragma once

// Tells whether a file was opened, and how often, without touching it: an
// inotify watch for IN_OPEN on the path (the device node, for a tty).

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ = fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0;
    }
    ~OpenWatch() { close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool watching() const { return watching_; }

    // The opens since the watch began, or since the last call.
    int opens() const {
        alignas(inotify_event) char events[4096];
        int count = 0;
        ssize_t length;
        while ((length = read(fd_, events, sizeof events)) > 0) {
            for (const char* at = events; at < events + length;
                 at += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(at)->len) {
                ++count;
            }
        }
        return count;
    }

private:
    int fd_;
    bool watching_ = false;
};
