#include "station_page/page_server.h"

#include <httplib.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "station_page/page_assets.h"

struct PageServer {
    PublishedStatus& status;
    PageServerSettings settings;
    httplib::Server http;
    std::atomic<int> open_streams{0};
    int port = 0;
    std::thread listening;

    PageServer(PublishedStatus& published, const PageServerSettings& chosen)
        : status(published), settings(chosen) {}

    ~PageServer() {
        // Waiting pages wake and end their streams; then the pool can join.
        close_status(status);
        http.stop();
        if (listening.joinable()) listening.join();
    }
};

namespace {

// The page loads only its own files and talks only to its own server: even a
// name that slipped past the page's escaping could not run a script.
const httplib::Headers kSafetyHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
     "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

std::string event_text(const StatusReading& reading) {
    // The JSON is one line, so one data field carries it.
    return "id: " + std::to_string(reading.sequence) + "\ndata: " + reading.json + "\n\n";
}

void serve_events(PageServer& server, httplib::Response& response) {
    if (server.open_streams.fetch_add(1) >= server.settings.event_streams) {
        server.open_streams.fetch_sub(1);
        response.status = 503;
        response.set_header("Retry-After", "5");
        response.set_content("too many pages open at once\n", "text/plain; charset=utf-8");
        return;
    }
    response.set_header("Cache-Control", "no-store");
    auto seen = std::make_shared<uint64_t>(0);
    auto first = std::make_shared<bool>(true);
    response.set_chunked_content_provider(
        "text/event-stream",
        [&server, seen, first](size_t, httplib::DataSink& sink) {
            std::string text;
            StatusReading reading;
            if (*first) {
                *first = false;
                reading = latest_status(server.status);
                // The browser tries again this soon when the station goes away.
                text = "retry: 1000\n";
            } else {
                reading = wait_for_status_after(server.status, *seen, server.settings.heartbeat);
            }
            if (reading.closed) return false;
            if (reading.sequence != *seen) {
                text += event_text(reading);
                *seen = reading.sequence;
            } else if (text.empty()) {
                text = ": still here\n\n";
            }
            return sink.write(text.data(), text.size());
        },
        [&server](bool) { server.open_streams.fetch_sub(1); });
}

std::string listen_failure(const ServeAddress& address, int error_number) {
    switch (error_number) {
    case EADDRINUSE:
        return "another program listens there already (--serve 0 takes a free port)";
    case EACCES:
        return "ports below 1024 need more rights than this user has; take a higher one";
    case EADDRNOTAVAIL:
        return address.host + " is no address of this machine";
    case 0:
        return "cannot listen there";
    default:
        return std::strerror(error_number);
    }
}

void set_routes(PageServer& server) {
    httplib::Server& http = server.http;
    http.set_default_headers(kSafetyHeaders);
    http.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "GET" || request.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        response.set_content("the station's page is read-only\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty())
            response.set_content(std::to_string(response.status) + "\n", "text/plain; charset=utf-8");
    });
    for (const PageAsset& asset : page_assets()) {
        http.Get(asset.path, [&asset](const httplib::Request&, httplib::Response& response) {
            response.set_content(asset.body.data(), asset.body.size(), asset.content_type);
        });
    }
    http.Get("/status.json", [&server](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(latest_status(server.status).json, "application/json");
    });
    http.Get("/events", [&server](const httplib::Request&, httplib::Response& response) {
        serve_events(server, response);
    });
}

}  // namespace

std::shared_ptr<PageServer> start_page_server(PublishedStatus& status,
                                              const PageServerSettings& settings,
                                              std::string& error) {
    auto server = std::make_shared<PageServer>(status, settings);
    httplib::Server& http = server->http;
    int threads = settings.threads;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    auto write_limit = std::chrono::duration_cast<std::chrono::microseconds>(settings.write_limit);
    http.set_write_timeout(write_limit.count() / 1000000, write_limit.count() % 1000000);
    // An idle connection holds a pool thread until it ends: keep that short.
    http.set_keep_alive_timeout(1);
    // The library's default adds SO_REUSEPORT, which lets a second station
    // listen on the same port and take half the pages: only reuse an address
    // left in TIME_WAIT, so a restarted station gets its port back at once.
    http.set_socket_options([](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_routes(*server);

    const ServeAddress& address = settings.address;
    // The library says only that binding failed: a name that does not
    // resolve is told apart here, the rest by errno.
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(address.host.c_str(), nullptr, &hints, &found);
    if (lookup != 0) {
        error = "no address is known for the host " + address.host + " (" + gai_strerror(lookup) + ")";
        return nullptr;
    }
    freeaddrinfo(found);
    errno = 0;
    server->port = address.port == 0 ? http.bind_to_any_port(address.host)
                                     : (http.bind_to_port(address.host, address.port) ? address.port : -1);
    if (server->port < 0) {
        error = listen_failure(address, errno);
        return nullptr;
    }
    server->listening = std::thread([raw = server.get()] { raw->http.listen_after_bind(); });
    // Stopping a server that has not begun to listen would do nothing and leave
    // it listening: hand it out only once it runs.
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server;
}

int page_server_port(const PageServer& server) { return server.port; }
