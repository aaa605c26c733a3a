/*
 * Builds a snapshot set of (device, inode) pairs from /proc/locks, at most one per lock line,
 * which holds() then looks up. The set does not follow any lock taken or released afterwards.
 */
#include "platform/linux/system/ports/held_files.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

HeldFiles HeldFiles::now() {
    HeldFiles held;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 2310 00:1b:5 0 EOF"; a waiter's line has
        // "->" after the number and holds nothing yet.
        std::istringstream fields(line);
        std::string field;
        // Skips the line's index and lands on the lock type, or on "->" in a waiter's line.
        fields >> field >> field;
        if (field == "->") {
            continue;
        }
        while (fields >> field) {
            unsigned major_number = 0;
            unsigned minor_number = 0;
            unsigned long inode = 0;
            int length = 0;
            // The first field matching hex:hex:decimal with nothing after it (checked through %n)
            // is the file. For example, "00:1b:5" gives device 0,27 and inode 5.
            if (std::sscanf(field.c_str(), "%x:%x:%lu%n", &major_number, &minor_number, &inode, &length) == 3 &&
                static_cast<size_t>(length) == field.size()) {
                held.files_.emplace(makedev(major_number, minor_number), static_cast<ino_t>(inode));
                // The fields after it, the lock's start and end, are not read.
                break;
            }
        }
    }
    return held;
}

bool HeldFiles::holds(dev_t file_system, ino_t inode) const {
    return files_.count({file_system, inode}) != 0;
}
