#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/record_store.h"

// Rows written on a thread of their own, so that nobody who hands one over
// (a station's slot watching its line, a run about to end) waits on the
// database: a lock held elsewhere, a server that stops answering, a network
// cut. Rows are written in the order handed over, each committed on its own;
// while the database fails the writer tries again after a growing delay.
struct RecordWriter {
    RecordStore store;  // the writer thread's alone while it runs
    // Says a change in the writing in words (failing, reaching it again).
    std::function<void(const std::string&)> say;

    std::mutex lock;  // guards all below
    std::condition_variable changed;
    std::deque<BoardRow> handed;  // not yet taken by the thread
    uint64_t rows_handed = 0;
    uint64_t rows_committed = 0;
    std::string failing;  // why the last write failed; empty while writing works
    bool locked = false;  // the failure is another program's lock
    bool closing = false;
    bool finished = false;
    std::thread thread;
};

// A row that never reached the database, as the writer hands it back.
struct UnwrittenRow {
    BoardRow row;
    bool may_be_in_database = false;  // its write was sent, its answer never came
};

// Takes an opened store and starts the thread.
void start_record_writer(RecordWriter& writer, RecordStore&& store);

// Hands a row over; returns its number, from 1.
uint64_t hand_row(RecordWriter& writer, BoardRow row);

// Whether row `number`, and every row before it, is committed.
bool row_committed(RecordWriter& writer, uint64_t number);

// Why rows wait, for "paused: ...": empty while none failed.
std::string rows_waiting_reason(RecordWriter& writer);

// Gives the writer one last try at every row (each wait of it bounded, and
// ended by the store's give_up), then ends the thread and disconnects.
// `while_slow` is told once how many rows are still unwritten when that takes
// longer than a second. Returns the rows that were not written, with why.
std::vector<UnwrittenRow> stop_record_writer(RecordWriter& writer, const std::function<void(size_t)>& while_slow,
                                             std::string& reason);
