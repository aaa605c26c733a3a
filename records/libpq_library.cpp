/*
 * Opens libpq at run time with dlopen and fills the LibPq table by looking up each function by
 * name. After one success, later calls return the same table without reopening. A failure puts the
 * missing library or function in error and returns null, so a caller can report it.
 */
#include "records/libpq_library.h"

#include <dlfcn.h>

namespace {

// The soname of the library's stable interface (Debian's libpq5).
constexpr const char* LIBRARY = "libpq.so.5";

// Casts the dlsym result to the member's own pointer type; when the name is absent, error names
// it.
template <typename Function>
bool find(void* library, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) error = std::string(LIBRARY) + " has no " + name;
    return function != nullptr;
}

}  // namespace

const LibPq* load_libpq(std::string& error) {
    // Static, so a success is kept for the process. After a failure loaded stays false, so the
    // next call tries again.
    static LibPq functions{};
    static bool loaded = false;
    if (loaded) return &functions;
    // RTLD_NOW resolves all of libpq's symbols here, so a missing dependency fails at load rather
    // than at a first call; RTLD_LOCAL keeps its symbols out of other lookups.
    void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = std::string("the PostgreSQL client library is missing (") + dlerror() +
                "); on Debian: apt-get install libpq5";
        return nullptr;
    }
    // && stops at the first missing function, so error names that one; the partly filled table is
    // not returned.
    loaded = find(library, "PQconnectStartParams", functions.connect_start_params, error) &&
             find(library, "PQconnectPoll", functions.connect_poll, error) &&
             find(library, "PQsocket", functions.socket, error) && find(library, "PQstatus", functions.status, error) &&
             find(library, "PQerrorMessage", functions.error_message, error) &&
             find(library, "PQsetNoticeProcessor", functions.set_notice_processor, error) &&
             find(library, "PQsendQueryParams", functions.send_query_params, error) &&
             find(library, "PQflush", functions.flush, error) &&
             find(library, "PQconsumeInput", functions.consume_input, error) &&
             find(library, "PQisBusy", functions.is_busy, error) &&
             find(library, "PQgetResult", functions.get_result, error) &&
             find(library, "PQresultStatus", functions.result_status, error) &&
             find(library, "PQresultErrorMessage", functions.result_error_message, error) &&
             find(library, "PQntuples", functions.ntuples, error) &&
             find(library, "PQnfields", functions.nfields, error) &&
             find(library, "PQgetvalue", functions.getvalue, error) && find(library, "PQclear", functions.clear, error) &&
             find(library, "PQgetCancel", functions.get_cancel, error) &&
             find(library, "PQcancel", functions.cancel, error) &&
             find(library, "PQfreeCancel", functions.free_cancel, error) &&
             find(library, "PQfinish", functions.finish, error) &&
             find(library, "PQnotifies", functions.notifies, error) &&
             find(library, "PQfreemem", functions.freemem, error);
    if (!loaded) {
        // On success the handle is never closed, which keeps every function pointer in the table
        // valid for the rest of the program.
        dlclose(library);
        return nullptr;
    }
    return &functions;
}
