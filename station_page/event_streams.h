#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "station_page/published_status.h"
#include "station_page/server_socket.h"

// The pages that follow the station on /events: a fixed number of places,
// each a thread of its own, none of them a slot's. A place sends the newest
// state whenever there is one and a heartbeat comment otherwise, so that
// proxies and the browser keep the stream open and a reader that has gone
// is found. A reader that takes nothing for the write limit is dropped,
// never buffered for: an open page holds one copy of the status at most.
class EventStreams {
public:
    EventStreams(PublishedStatus& status, int places, std::chrono::milliseconds heartbeat,
                 std::chrono::milliseconds write_limit);
    // Ends every stream at once. The status must be closed first, so that a
    // place waiting for a state wakes.
    ~EventStreams();

    EventStreams(const EventStreams&) = delete;
    EventStreams& operator=(const EventStreams&) = delete;

    // Takes the connection of a GET /events whose head has been read, and
    // closes it once its stream ends; false, the socket left to the caller,
    // when every place is taken.
    bool take(ServerSocket socket);

private:
    void serve_places();
    void stream(ServerSocket socket);
    bool send_within_limit(ServerSocket socket, const std::string& text);

    PublishedStatus& status_;
    const std::chrono::milliseconds heartbeat_;
    const std::chrono::milliseconds write_limit_;
    const ServerSocket stopping_signal_;  // a wake signal, raised once stopping: ends every write at once
    std::mutex mutex_;
    std::condition_variable handed_;
    std::deque<ServerSocket> handed_sockets_;
    int free_places_;
    bool stopping_ = false;
    std::vector<std::thread> places_;
};
