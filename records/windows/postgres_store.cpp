// PostgreSQL from the Windows build: refused at opening, with the reason.
#include "records/store_operations.h"

namespace {

// Opening always fails with this one reason, so no handle is ever produced for this kind.
bool refuse(const std::string&, bool, GiveUp, void*&, std::string&, std::string& error) {
    error = "this Windows build has no PostgreSQL client (libpq); record into an SQLite file "
            "(--record FILE.db), or run the station on Linux";
    return false;
}

bool never_writable(void*, std::string& error) {
    error = "not connected";
    return false;
}

// NOT_WRITTEN, never IN_DOUBT: no statement was sent, so the row cannot be in the database.
WriteOutcome never_inserted(void*, const BoardRow&, std::string& error) {
    error = "not connected";
    return WriteOutcome::NOT_WRITTEN;
}

// A failure here is never another program's lock, so nothing waits its turn.
bool never_locked(void*) { return false; }

bool no_totals(void*, const RecordPeriod&, std::vector<BoardTotals>&, std::string& error) {
    error = "not connected";
    return false;
}

// No connection was allocated, so there is nothing to free.
void nothing_to_close(void*) {}

}  // namespace

const StoreOperations POSTGRES_STORE{"PostgreSQL", refuse,    never_writable, never_inserted,
                                     never_locked, no_totals, nothing_to_close};
