#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "station_page/station_snapshot.h"

// The station's latest state as /status.json, handed from the station to the
// pages: only the newest copy is kept, so a page that falls behind skips
// states instead of queueing them, and nothing grows however long it stays.
struct PublishedStatus {
    std::mutex publishing;  // one publisher at a time, so sequences never cross
    std::mutex mutex;       // guards the fields below, held only to copy them
    std::condition_variable changed;
    std::string unnumbered;  // the last state rendered without its sequence, to tell a change
    std::string json;
    uint64_t sequence = 0;
    bool closed = false;
};

struct StatusReading {
    std::string json;
    uint64_t sequence = 0;
    bool closed = false;
};

// Publishes the snapshot if it differs from the last one; true when it did.
// Rendering happens outside the lock, so a slot is never held up by a page.
bool publish_status(PublishedStatus& status, const StationSnapshot& snapshot);

StatusReading latest_status(PublishedStatus& status);

// The first state newer than `seen`, or the latest (sequence == seen) when
// none came within `limit` or the status was closed.
StatusReading wait_for_status_after(PublishedStatus& status, uint64_t seen,
                                    std::chrono::milliseconds limit);

// Wakes every waiting page for good: the server is stopping.
void close_status(PublishedStatus& status);
