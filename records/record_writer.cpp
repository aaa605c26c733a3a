/*
 * Writes a RecordStore's rows on a thread of its own. hand_row queues rows in `handed` under the
 * mutex and wakes the thread; write_rows moves them into the store's kept rows and calls
 * write_kept_rows with the mutex released, then updates the counters and the failing state under
 * it again. Because rows are written in order, rows_committed alone answers row_committed.
 * stop_record_writer sets closing, waits up to a second, joins, and returns what is left, marking
 * the first row in doubt when the store says so.
 */
#include "records/record_writer.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// A database that fails is tried again after this delay, doubled each time up
// to the last: soon enough for a lock that passes, rarely enough for a server
// that is away for an hour.
constexpr auto FIRST_RETRY = std::chrono::milliseconds(500);
constexpr auto LAST_RETRY = std::chrono::seconds(8);

// Speaks only on a change: the first failure and the first success after failing, not each retry.
void tell_change(RecordWriter& writer, const std::string& was_failing) {
    const std::string target = describe_record_target(writer.store.target);
    if (!writer.failing.empty() && was_failing.empty()) {
        writer.say("cannot write to " + target + ": " + writer.failing +
                   "; the rows are kept and written when it is back");
    } else if (writer.failing.empty() && !was_failing.empty()) {
        writer.say("the records reach " + target + " again");
    }
}

void write_rows(RecordWriter& writer) {
    std::unique_lock<std::mutex> hold(writer.lock);
    auto retry = FIRST_RETRY;
    for (;;) {
        // While writing works the thread sleeps until a row or closing; while failing it wakes on
        // the retry delay (500 ms, 1 s, 2 s, 4 s, then 8 s each time) and retries the kept rows
        // even without a new one.
        if (writer.failing.empty()) {
            writer.changed.wait(hold, [&] { return writer.closing || !writer.handed.empty(); });
        } else {
            writer.changed.wait_for(hold, retry, [&] { return writer.closing; });
            retry = std::min<std::chrono::milliseconds>(retry * 2, LAST_RETRY);
        }
        // Read before writing: a closing set while the mutex is released gets one more pass, whose
        // wait returns at once.
        const bool last_try = writer.closing;
        while (!writer.handed.empty()) {
            writer.store.unwritten.push_back(std::move(writer.handed.front()));
            writer.handed.pop_front();
        }
        if (!writer.store.unwritten.empty()) {
            const size_t before = writer.store.unwritten.size();
            // Released so that hand_row and the readers never wait on the database; the store is
            // this thread's alone.
            hold.unlock();
            const bool all_written = write_kept_rows(writer.store);
            hold.lock();
            // Rows leave the front only when written, so the shrink in size is the number newly
            // committed, in hand order.
            writer.rows_committed += before - writer.store.unwritten.size();
            const std::string was_failing = std::move(writer.failing);
            writer.failing = all_written ? "" : writer.store.last_error;
            writer.locked = !all_written && writer.store.locked;
            if (all_written) retry = FIRST_RETRY;
            tell_change(writer, was_failing);
            writer.changed.notify_all();
        }
        if (last_try) break;
    }
    writer.finished = true;
    writer.changed.notify_all();
}

}  // namespace

void start_record_writer(RecordWriter& writer, RecordStore&& store) {
    writer.store = std::move(store);
    writer.thread = std::thread(write_rows, std::ref(writer));
}

uint64_t hand_row(RecordWriter& writer, BoardRow row) {
    const std::lock_guard<std::mutex> hold(writer.lock);
    writer.handed.push_back(std::move(row));
    writer.changed.notify_all();
    return ++writer.rows_handed;
}

// Rows are committed in hand order, so reaching `number` covers every row before it too.
bool row_committed(RecordWriter& writer, uint64_t number) {
    const std::lock_guard<std::mutex> hold(writer.lock);
    return writer.rows_committed >= number;
}

std::string rows_waiting_reason(RecordWriter& writer) {
    const std::lock_guard<std::mutex> hold(writer.lock);
    if (writer.failing.empty()) return "";
    if (writer.locked) return "the records are locked by another program (" + writer.failing + "); retrying";
    return "the records cannot be written (" + writer.failing + "); retrying";
}

std::vector<UnwrittenRow> stop_record_writer(RecordWriter& writer, const std::function<void(size_t)>& while_slow,
                                             std::string& reason) {
    {
        std::unique_lock<std::mutex> hold(writer.lock);
        writer.closing = true;
        writer.changed.notify_all();
        // If the thread has not finished within a second, while_slow is told how many rows remain;
        // join then waits as long as the last try takes.
        if (!writer.changed.wait_for(hold, std::chrono::seconds(1), [&] { return writer.finished; })) {
            const size_t left = writer.rows_handed - writer.rows_committed;
            hold.unlock();
            while_slow(left);
        }
    }
    writer.thread.join();
    // None should come after the stop; one that did is handed back all the same.
    for (BoardRow& row : writer.handed) writer.store.unwritten.push_back(std::move(row));
    writer.handed.clear();
    reason = writer.store.last_error;
    const bool first_in_doubt = writer.store.first_in_doubt;
    std::vector<UnwrittenRow> rows;
    // Only the front row can have had its write sent without an answer, so only the first returned
    // row carries the mark.
    for (BoardRow& row : close_record_store(writer.store)) {
        rows.push_back({std::move(row), rows.empty() && first_in_doubt});
    }
    return rows;
}
