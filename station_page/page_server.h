#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "station_page/published_status.h"
#include "station_page/serve_address.h"

// The station's page over HTTP: the page itself, /status.json and /events
// (Server-Sent Events), read-only. A small fixed pool of threads serves it,
// none of them a slot's, and every open page holds one thread and one copy of
// the status at most: a page left open for a shift costs nothing more.
struct PageServerSettings {
    ServeAddress address;
    int threads = 8;
    // Open pages at once; one more is told to come back later (503), so the
    // other threads stay free for the page's files and /status.json.
    int event_streams = 6;
    // A comment on an otherwise quiet stream, so that proxies and the browser
    // keep it open and a dead reader is found.
    std::chrono::milliseconds heartbeat{10000};
    // A reader that takes no data for this long is dropped, never buffered for.
    std::chrono::milliseconds write_limit{3000};
};

struct PageServer;

// Listening, or null and the reason in `error` (the address taken, a host
// that does not resolve). The server stops when the last pointer goes, and
// closes `status` as it does: one server for the life of a status.
std::shared_ptr<PageServer> start_page_server(PublishedStatus& status,
                                              const PageServerSettings& settings,
                                              std::string& error);

// The port it listens on: the one asked for, or the free one it was given.
int page_server_port(const PageServer& server);
