#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "station_page/http_answer.h"
#include "station_page/request_head.h"
#include "station_page/server_socket.h"

// What a stranger on the network can make the page's server hold.
struct ConnectionLimits {
    size_t head_bytes;                     // a longer head is answered 431
    std::chrono::milliseconds head_time;   // from the connection: a head not whole by then is dropped
    std::chrono::milliseconds write_limit; // an answer not taken by then is dropped
    size_t connections;                    // held at once; one more drops the oldest
};

// What a whole head gets: its answer, or none when the handler has taken the
// socket for itself (and closes it). `head` is none for a head that is no
// HTTP/1.x request.
using HeadHandler = std::function<std::optional<HttpAnswer>(const std::optional<RequestHead>& head, ServerSocket socket)>;

// Serves the connections that come to `listener` on the calling thread, one
// request each, until `stop` (a wake signal) is raised, then closes those it
// holds. No connection holds a thread: a slow or idle client costs a socket
// and its head's bytes, both bounded by `limits`, and the oldest gives way to
// a new one, so that a page is still served whatever else is connected.
void serve_connections(ServerSocket listener, ServerSocket stop, const ConnectionLimits& limits, const HeadHandler& handle);
