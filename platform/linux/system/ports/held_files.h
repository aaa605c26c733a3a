// The files on which some process holds a lock right now, as the kernel lists
// them in /proc/locks: a serial port that another program has open with its
// lock shows here, and can be told in use without opening it.
#pragma once

#include <sys/types.h>

#include <set>
#include <utility>

class HeldFiles {
public:
    // Read once; empty where /proc/locks cannot be read.
    static HeldFiles now();

    // For the file with this st_dev and st_ino.
    bool holds(dev_t file_system, ino_t inode) const;

private:
    std::set<std::pair<dev_t, ino_t>> files_;
};
