/*
 * Finds the page server module next to the program or in its install folder, opens it and calls
 * its one entry point to get the operations table. load_page_server runs that search at most once
 * per process under a mutex. It keeps either the table or the failure text, and hands out the same
 * outcome on every later call.
 */
#include "station_page/page_server_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

// The module's file name, and its folder relative to the program's once
// installed; both given by the build.
constexpr const char* MODULE = DFUT_PAGE_SERVER_MODULE;
constexpr const char* INSTALLED_FOLDER = DFUT_PAGE_SERVER_FOLDER_FROM_PROGRAM;

std::string program_folder() {
    std::vector<char> path(4096);
    // readlink adds no terminator, so the length is used; on failure the folder is empty and both
    // candidates start at "/".
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return "";
    const std::string program(path.data(), static_cast<size_t>(length));
    // Cuts off the final "/name", leaving the program's folder.
    return program.substr(0, program.find_last_of('/'));
}

const PageServerOperations* load(std::string& error) {
    const std::string folder = program_folder();
    const std::string candidates[] = {folder + "/" + MODULE, folder + "/" + INSTALLED_FOLDER + "/" + MODULE};
    for (const std::string& path : candidates) {
        // A missing candidate moves on to the next, but one that exists and fails to load ends the
        // search with dlerror's text.
        if (access(path.c_str(), F_OK) != 0) continue;
        // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL
        // keeps the module's symbols from serving later loads.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            error = std::string("cannot load the page server ") + dlerror();
            return nullptr;
        }
        using Entry = const PageServerOperations* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(module, DFUT_PAGE_SERVER_ENTRY));
        if (entry == nullptr) {
            error = path + " is not dfut's page server (it has no " + DFUT_PAGE_SERVER_ENTRY + ")";
            dlclose(module);
            return nullptr;
        }
        // The module stays open after this, so the returned table and the code it points to remain
        // valid.
        return entry();
    }
    error = std::string("the page server ") + MODULE + " is neither beside the program nor in " + folder + "/" +
            INSTALLED_FOLDER + "; reinstall dfut";
    return nullptr;
}

}  // namespace

const PageServerOperations* load_page_server(std::string& error) {
    static std::mutex loading;
    static const PageServerOperations* operations = nullptr;
    static std::string failure;
    const std::lock_guard<std::mutex> hold(loading);
    // Every failure path sets a non-empty message, so a failed load is remembered and never tried
    // again.
    if (operations == nullptr && failure.empty()) operations = load(failure);
    error = failure;
    return operations;
}
