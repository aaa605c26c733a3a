/*
 * Keeps the newest status JSON with a sequence number that rises only when the rendered state
 * changes. Readers copy it under the mutex, waiters sleep on `changed`, and close_status wakes
 * them all for good.
 */
#include "station_page/published_status.h"

#include "station_page/status_json.h"

bool publish_status(PublishedStatus& status, const StationSnapshot& snapshot) {
    std::lock_guard<std::mutex> publishing(status.publishing);
    // Rendering runs outside `mutex` so readers are not held up; `publishing` keeps two publishers
    // from both computing the same next number.
    std::string unnumbered = status_json(snapshot, 0);
    uint64_t next;
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        // Checking sequence > 0 makes the first snapshot always publish, whatever it renders.
        if (status.sequence > 0 && unnumbered == status.unnumbered) return false;
        // With sequence 4 the new state goes out as 5, and its JSON is rendered with that number.
        next = status.sequence + 1;
    }
    std::string json = status_json(snapshot, next);
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        status.unnumbered = std::move(unnumbered);
        status.json = std::move(json);
        status.sequence = next;
    }
    status.changed.notify_all();
    return true;
}

StatusReading latest_status(PublishedStatus& status) {
    std::lock_guard<std::mutex> lock(status.mutex);
    return {status.json, status.sequence, status.closed};
}

StatusReading wait_for_status_after(PublishedStatus& status, uint64_t seen,
                                    std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(status.mutex);
    // Waking happens when the sequence differs from `seen`, the status closes or the limit passes;
    // each case returns a copy of the current fields.
    status.changed.wait_for(lock, limit, [&] { return status.closed || status.sequence != seen; });
    return {status.json, status.sequence, status.closed};
}

void close_status(PublishedStatus& status) {
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        status.closed = true;
    }
    status.changed.notify_all();
}
