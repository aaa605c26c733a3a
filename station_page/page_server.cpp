/*
 * Holds everything the page server owns and ties it to one serving thread. start_page_server
 * builds the parts in order: the stop signal, the connection cap, the listener, the event streams,
 * then the thread. That thread runs serve_connections with answer_request as its handler.
 * answer_request answers assets, /status.json and errors itself, and gives /events sockets to
 * EventStreams. The destructor undoes the parts in the reverse order.
 */
#include "station_page/page_server.h"

#include <optional>
#include <thread>

#include "station_page/connection_loop.h"
#include "station_page/event_streams.h"
#include "station_page/listening_socket.h"
#include "station_page/page_assets.h"

struct PageServer {
    PublishedStatus& status;
    const PageServerSettings settings;
    ServerSocket listener = NO_SERVER_SOCKET;
    int port = 0;
    // Declared before stop_signal because that member's initializer writes into it, and members
    // are built in declaration order.
    std::string stop_signal_error;
    const ServerSocket stop_signal = make_wake_signal(stop_signal_error);
    std::unique_ptr<EventStreams> streams;
    std::thread serving;

    PageServer(PublishedStatus& published, const PageServerSettings& chosen)
        : status(published), settings(chosen) {}

    ~PageServer() {
        // Waiting pages wake and end their streams; the loop ends at its next turn.
        close_status(status);
        if (stop_signal != NO_SERVER_SOCKET) raise_wake_signal(stop_signal);
        // The loop is joined before the streams and listener go, because it calls streams->take
        // and watches the listener.
        if (serving.joinable()) serving.join();
        streams.reset();
        if (listener != NO_SERVER_SOCKET) close_server_socket(listener);
        if (stop_signal != NO_SERVER_SOCKET) close_server_socket(stop_signal);
    }
};

namespace {

// Fewer connections than this and a page's own files would wait on each other.
constexpr size_t kFewestConnections = 16;
// The listener and the loop's stop signal.
constexpr size_t kServerOwnHandles = 2;

std::optional<HttpAnswer> answer_request(PageServer& server, const std::optional<RequestHead>& request,
                                         ServerSocket socket) {
    // A null head gets a 400 with its body, whatever the method might have been.
    if (!request) return text_answer(400, "", "the request is not HTTP/1.1 this server reads\n", true);
    const bool with_body = request->method == "GET";
    if (!with_body && request->method != "HEAD")
        return text_answer(405, "Allow: GET, HEAD\r\n", "the station's page is read-only\n", true);
    HttpAnswer answer;
    for (const PageAsset& asset : page_assets()) {
        if (request->path != asset.path) continue;
        answer.head = answer_head(200, asset.content_type, "", asset.body.size());
        // Assets point at their kept bytes, so nothing is copied per request; a HEAD gets the
        // asset's length but no body.
        if (with_body) answer.kept_body = asset.body;
        return answer;
    }
    if (request->path == "/status.json") {
        std::string json = latest_status(server.status).json;
        answer.head = answer_head(200, "application/json", "Cache-Control: no-store\r\n", json.size());
        if (with_body) answer.made_body = std::move(json);
        return answer;
    }
    if (request->path == "/events") {
        if (!with_body) {
            // A HEAD on /events gets the stream's head alone, without taking a place.
            answer.head = answer_head(200, "text/event-stream", "Cache-Control: no-store\r\n", std::nullopt);
            return answer;
        }
        // nullopt tells the loop the socket now belongs to EventStreams, which closes it.
        if (server.streams->take(socket)) return std::nullopt;
        return text_answer(503, "Retry-After: 5\r\n", "too many pages open at once\n", true);
    }
    return text_answer(404, "", "the station's page has no such file\n", with_body);
}

// The connections held at once: the settings' number, or fewer when the
// limit of open files would otherwise eat into what the station keeps for
// itself; none, with the reason, when not even a page's few would fit.
std::optional<size_t> connections_allowed(const PageServerSettings& settings, std::string& error) {
    const std::optional<size_t> files = open_handles_limit();
    if (!files) return settings.connections;
    // Worked example: a limit of 1024 with 256 kept, 6 streams and 2 own leaves room 760, so 128
    // connections are allowed. A limit of 270 leaves 6, below 16, and fails.
    const size_t taken = settings.kept_handles + size_t(settings.event_streams) + kServerOwnHandles;
    const size_t room = *files > taken ? *files - taken : 0;
    if (room < kFewestConnections) {
        error = "the limit of open files (" + std::to_string(*files) + ") leaves the page no room beside the " +
                std::to_string(settings.kept_handles) + " the station keeps for itself; raise it (ulimit -n)";
        return std::nullopt;
    }
    return std::min(settings.connections, room);
}

}  // namespace

std::shared_ptr<PageServer> start_page_server(PublishedStatus& status,
                                              const PageServerSettings& settings,
                                              std::string& error) {
    auto server = std::make_shared<PageServer>(status, settings);
    // Without it the serving could never be told to stop.
    if (server->stop_signal == NO_SERVER_SOCKET) {
        error = "cannot make the server's stop signal: " + server->stop_signal_error;
        return nullptr;
    }
    const std::optional<size_t> connections = connections_allowed(settings, error);
    if (!connections) return nullptr;
    server->listener = listen_at(settings.address, server->port, error);
    if (server->listener == NO_SERVER_SOCKET) return nullptr;
    server->streams =
        std::make_unique<EventStreams>(status, settings.event_streams, settings.heartbeat, settings.write_limit);
    const ConnectionLimits limits{settings.head_bytes, settings.head_time, settings.write_limit, *connections};
    // The thread holds a raw pointer, not a shared_ptr, so dropping the last outside pointer still
    // runs the destructor, which joins this thread before the object goes.
    server->serving = std::thread([raw = server.get(), limits] {
        serve_connections(raw->listener, raw->stop_signal, limits,
                          [raw](const std::optional<RequestHead>& request, ServerSocket socket) {
                              return answer_request(*raw, request, socket);
                          });
    });
    return server;
}

int page_server_port(const PageServer& server) { return server.port; }
