/*
 * Opens the target read-only, reads the totals and closes the handle whether or not the read
 * succeeded.
 */
#include "records/totals_reading.h"

#include "records/store_operations.h"

bool read_board_totals(const std::string& target, const RecordPeriod& period, GiveUp give_up,
                       std::vector<BoardTotals>& totals, std::string& error) {
    const StoreOperations& operations = store_operations_for(target);
    void* handle = nullptr;
    std::string note;
    // Opening for reading creates no file and no tables. The note is not used.
    if (!operations.open(target, false, give_up, handle, note, error)) {
        return false;
    }
    const bool read = operations.totals(handle, period, totals, error);
    operations.close(handle);
    return read;
}
