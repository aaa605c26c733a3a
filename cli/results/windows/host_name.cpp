#include "cli/results/host_name.h"

#include "platform/win32.h"

// The machine's DNS name, as gethostname gives it on Linux.
std::string host_name() {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return "";
    return std::string(name, size);
}
