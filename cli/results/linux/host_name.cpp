/*
 * Asks the system for this machine's name; empty on failure.
 */
#include "cli/results/host_name.h"

#include <unistd.h>

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}
