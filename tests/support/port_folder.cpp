/*
 * Makes a private folder from a mkdtemp pattern, keeps its canonical path and widens its mode so
 * other users can read it. Entries are path_/comN symbolic links. Only after use_in_this_process
 * sets DFUT_COMPORTS does the destructor unset it, before removing the folder and all it holds.
 */
#include "tests/support/port_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// Reads errno when the exception is built, so call this straight after the failing call, before
// anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PortFolder::PortFolder() {
    char name[] = "/tmp/dfut-ports-XXXXXX";
    if (mkdtemp(name) == nullptr) fail("port folder");
    path_ = std::filesystem::canonical(name).string();
    // mkdtemp makes the folder with mode 0700, which would keep other users out.
    if (chmod(path_.c_str(), 0755) != 0) fail("port folder " + path_);
}

PortFolder::~PortFolder() {
    if (in_use_) unsetenv("DFUT_COMPORTS");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string PortFolder::entry(int number) const {
    return path_ + "/com" + std::to_string(number);
}

void PortFolder::link(int number, const std::string& target) const {
    if (symlink(target.c_str(), entry(number).c_str()) != 0) fail("link " + entry(number));
}

void PortFolder::use_in_this_process() {
    setenv("DFUT_COMPORTS", path_.c_str(), 1);
    in_use_ = true;
}
