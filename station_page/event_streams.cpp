/*
 * Streams the published status to /events readers over Server-Sent Events, using a fixed pool of
 * threads that all share one queue of handed sockets. take() queues a socket under the mutex and
 * wakes one place. That place pops it, runs stream() until the reader goes or the status closes,
 * then closes the socket and frees its place. Writes wait on the socket and on the stopping signal
 * together, so the destructor can end them all with one raise.
 */
#include "station_page/event_streams.h"

#include "station_page/http_answer.h"

namespace {

// The id line lets a reconnecting browser report the last sequence it saw, and the blank line ends
// the event.
std::string event_text(const StatusReading& reading) {
    // The JSON is one line, so one data field carries it.
    return "id: " + std::to_string(reading.sequence) + "\ndata: " + reading.json + "\n\n";
}

}  // namespace

// free_places_ starts at `places`, so take() accepts at most that many sockets between queued and
// streaming ones.
EventStreams::EventStreams(PublishedStatus& status, int places, std::chrono::milliseconds heartbeat,
                           std::chrono::milliseconds write_limit)
    : status_(status),
      heartbeat_(heartbeat),
      write_limit_(write_limit),
      stopping_signal_([] {
          std::string unused;  // without it, a stream's write ends at its write limit instead
          return make_wake_signal(unused);
      }()),
      free_places_(places) {
    for (int i = 0; i < places; ++i) places_.emplace_back([this] { serve_places(); });
}

// A place waiting on the status wakes only at its heartbeat or when the status closes, which is
// why the status must be closed before this runs.
EventStreams::~EventStreams() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        // Places see stopping_ before popping, so they return without taking any still-queued
        // socket; those are closed below.
        stopping_ = true;
    }
    handed_.notify_all();
    // The eventfd is never read, so once raised it stays ready and ends every later write too.
    raise_wake_signal(stopping_signal_);
    for (std::thread& place : places_) place.join();
    for (ServerSocket socket : handed_sockets_) close_server_socket(socket);
    close_server_socket(stopping_signal_);
}

bool EventStreams::take(ServerSocket socket) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_ || free_places_ == 0) return false;
        // The place is reserved here, not when a thread picks the socket up, so queued sockets
        // count against the limit.
        --free_places_;
        handed_sockets_.push_back(socket);
    }
    handed_.notify_one();
    return true;
}

void EventStreams::serve_places() {
    for (;;) {
        ServerSocket socket = NO_SERVER_SOCKET;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            handed_.wait(hold, [this] { return stopping_ || !handed_sockets_.empty(); });
            if (stopping_) return;
            socket = handed_sockets_.front();
            handed_sockets_.pop_front();
        }
        stream(socket);
        close_server_socket(socket);
        // The place is freed only after the socket is closed, so the number of open stream sockets
        // never exceeds `places`.
        const std::lock_guard<std::mutex> hold(mutex_);
        ++free_places_;
    }
}

void EventStreams::stream(ServerSocket socket) {
    // The browser tries again this soon when the station goes away.
    std::string text = answer_head(200, "text/event-stream", "Cache-Control: no-store\r\n", std::nullopt) +
                       "retry: 1000\n";
    // seen starts at 0, so the first turn sends any published state along with the head. Before
    // anything is published, the sequence is still 0 and only the head and retry line go out. A
    // status already closed sends nothing at all.
    uint64_t seen = 0;
    StatusReading reading = latest_status(status_);
    while (!reading.closed) {
        if (reading.sequence != seen) {
            text += event_text(reading);
            seen = reading.sequence;
        } else if (text.empty()) {
            text = ": still here\n\n";
        }
        if (!send_within_limit(socket, text)) return;
        text.clear();
        reading = wait_for_status_after(status_, seen, heartbeat_);
    }
}

bool EventStreams::send_within_limit(ServerSocket socket, const std::string& text) {
    // One deadline covers the whole text, so a reader taking a few bytes at a time is still
    // dropped at the write limit.
    const auto end = std::chrono::steady_clock::now() + write_limit_;
    size_t sent = 0;
    while (sent < text.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::vector<SocketWatch> waits{{socket, true, false}, {stopping_signal_, false, false}};
        // The duration cast truncates, so +1 keeps poll from waking just short of the deadline;
        // with 2.7 ms left it waits 3. An EINTR comes back with nothing ready and loops.
        if (!watch_sockets(waits, static_cast<int>(left.count()) + 1)) return false;
        if (waits[1].ready) return false;
        if (!waits[0].ready) continue;
        const long wrote = send_pieces(socket, std::string_view(text).substr(sent), {});
        if (wrote == SOCKET_FAILED) return false;
        // A result that is neither a failure nor positive leaves `sent` as it is, and the loop
        // waits again.
        if (wrote > 0) sent += static_cast<size_t>(wrote);
    }
    return true;
}
