#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "station_page/published_status.h"
#include "station_page/serve_address.h"

// The station's page over HTTP: the page itself, /status.json and /events
// (Server-Sent Events), read-only. One thread reads every request and answers
// it, none of them a slot's; each open page has a thread of its own and one
// copy of the status at most: a page left open for a shift costs nothing
// more. Whatever clients send, the server holds a bounded number of
// connections, each a bounded head for a bounded time.
struct PageServerSettings {
    ServeAddress address;
    // Open pages at once; one more is told to come back later (503).
    int event_streams = 6;
    // A comment on an otherwise quiet stream, so that proxies and the browser
    // keep it open and a dead reader is found.
    std::chrono::milliseconds heartbeat{10000};
    // A reader that takes no data for this long is dropped, never buffered for.
    std::chrono::milliseconds write_limit{3000};
    // A request's head longer than this is answered 431. A browser's is well
    // under 1 KiB; the rest is room for cookies that other servers on the
    // same host gave it.
    size_t head_bytes = 16 * 1024;
    // A head not whole this long after connecting is dropped: a client
    // dripping it a line at a time holds nothing for longer.
    std::chrono::milliseconds head_time{5000};
    // Connections held at once besides the open pages; one more drops the
    // oldest. Fewer when the limit of open files would not leave the station
    // `kept_handles` for its ports, trace files and records.
    size_t connections = 128;
    size_t kept_handles = 256;
};

struct PageServer;

// Listening, or null and the reason in `error` (the address taken, a host
// that does not resolve, too few file handles). The server stops when the
// last pointer goes, and closes `status` as it does: one server for the life
// of a status.
std::shared_ptr<PageServer> start_page_server(PublishedStatus& status,
                                              const PageServerSettings& settings,
                                              std::string& error);

// The port it listens on: the one asked for, or the free one it was given.
int page_server_port(const PageServer& server);
