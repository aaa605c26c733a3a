#include "station_page/connection_loop.h"

#include <algorithm>
#include <list>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadPiece = 4096;
// After its answer, a connection is read and the bytes dropped a little
// longer, so that what the client still sends (a refused request's body, the
// rest of a head too long) does not reset the connection before the client
// has read its answer.
constexpr std::chrono::milliseconds kLingering{2000};
// Out of file handles, accepting fails and the listener stays readable: it
// rests this long instead of waking the loop at once for the same connection.
constexpr std::chrono::milliseconds kRestWithoutHandles{100};
// Connections taken from the kernel's queue in one turn, so that a flood of
// them leaves the others their turn.
constexpr int kAcceptsATurn = 64;

enum class Phase { READING_HEAD, ANSWERING, LINGERING };

struct Connection {
    ServerSocket socket;
    Clock::time_point deadline;
    Phase phase = Phase::READING_HEAD;
    std::string head;
    HeadSearch search;
    HttpAnswer answer;
    size_t sent = 0;
};

class ConnectionLoop {
public:
    ConnectionLoop(ServerSocket listener, ServerSocket stop, const ConnectionLimits& limits, const HeadHandler& handle)
        : listener_(listener), stop_(stop), limits_(limits), handle_(handle) {}

    ~ConnectionLoop() {
        for (Connection& connection : connections_) close_server_socket(connection.socket);
    }

    void run() {
        std::vector<SocketWatch> waits;
        for (;;) {
            const Clock::time_point now = Clock::now();
            waits.clear();
            waits.push_back({stop_, false, false});
            waits.push_back({now >= listener_rests_until_ ? listener_ : NO_SERVER_SOCKET, false, false});
            Clock::time_point wake = listener_rests_until_ > now ? listener_rests_until_ : Clock::time_point::max();
            for (const Connection& connection : connections_) {
                waits.push_back({connection.socket, connection.phase == Phase::ANSWERING, false});
                wake = std::min(wake, connection.deadline);
            }
            int timeout_ms = -1;
            if (wake != Clock::time_point::max()) {
                timeout_ms = int(std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration(0)))
                                     .count());
            }
            if (!watch_sockets(waits, timeout_ms)) return;
            if (waits[0].ready) return;
            size_t index = 2;
            for (auto connection = connections_.begin(); connection != connections_.end(); ++index) {
                bool keep = !waits[index].ready || progress(*connection);
                keep = keep && Clock::now() < connection->deadline;
                if (keep) {
                    ++connection;
                    continue;
                }
                if (connection->socket != NO_SERVER_SOCKET) close_server_socket(connection->socket);
                connection = connections_.erase(connection);
            }
            if (waits[1].ready) accept_waiting();
        }
    }

private:
    // False once the connection is done with: gone, failed, answered, or
    // taken by the handler (its socket then NO_SERVER_SOCKET).
    bool progress(Connection& connection) {
        switch (connection.phase) {
        case Phase::READING_HEAD: return read_head(connection);
        case Phase::ANSWERING: return send_answer(connection);
        case Phase::LINGERING: return drop_what_comes(connection);
        }
        return false;
    }

    bool read_head(Connection& connection) {
        char piece[kReadPiece];
        const size_t room = limits_.head_bytes - connection.head.size();
        const long got = receive_some(connection.socket, piece, std::min(room, sizeof piece));
        if (got == 0 || got == SOCKET_FAILED) return false;
        if (got == NOTHING_YET) return true;
        connection.head.append(piece, size_t(got));
        if (const std::optional<size_t> end = find_head_end(connection.head, connection.search)) {
            std::optional<HttpAnswer> answer =
                handle_(parse_request_head(std::string_view(connection.head).substr(0, *end)), connection.socket);
            if (!answer) {
                connection.socket = NO_SERVER_SOCKET;
                return false;
            }
            return start_answer(connection, std::move(*answer));
        }
        if (connection.head.size() < limits_.head_bytes) return true;
        return start_answer(connection, text_answer(431, "", "the request's head is longer than this server reads\n", true));
    }

    bool start_answer(Connection& connection, HttpAnswer answer) {
        std::string().swap(connection.head);
        connection.answer = std::move(answer);
        connection.phase = Phase::ANSWERING;
        connection.deadline = Clock::now() + limits_.write_limit;
        return send_answer(connection);
    }

    bool send_answer(Connection& connection) {
        const std::string& head = connection.answer.head;
        const std::string_view body = connection.answer.body();
        const size_t total = head.size() + body.size();
        while (connection.sent < total) {
            const size_t sent = connection.sent;
            const std::string_view head_left = std::string_view(head).substr(std::min(sent, head.size()));
            const std::string_view body_left = body.substr(sent > head.size() ? sent - head.size() : 0);
            const long wrote = send_pieces(connection.socket, head_left, body_left);
            if (wrote == NOTHING_YET) return true;
            if (wrote < 0) return false;
            connection.sent += size_t(wrote);
        }
        connection.answer = HttpAnswer();
        end_sending(connection.socket);
        connection.phase = Phase::LINGERING;
        connection.deadline = Clock::now() + kLingering;
        return true;
    }

    bool drop_what_comes(Connection& connection) {
        char dropped[16384];
        const long got = receive_some(connection.socket, dropped, sizeof dropped);
        return got > 0 || got == NOTHING_YET;
    }

    void accept_waiting() {
        for (int i = 0; i < kAcceptsATurn; ++i) {
            ServerSocket socket = NO_SERVER_SOCKET;
            const AcceptOutcome accepted = accept_connection(listener_, socket);
            if (accepted == AcceptOutcome::GONE_BEFORE_TAKEN) continue;
            if (accepted != AcceptOutcome::TAKEN) {
                if (accepted == AcceptOutcome::OUT_OF_HANDLES)
                    listener_rests_until_ = Clock::now() + kRestWithoutHandles;
                return;
            }
            // The oldest is the likeliest to be slow on purpose; a page's
            // request is read within moments of connecting.
            if (connections_.size() >= limits_.connections) {
                close_server_socket(connections_.front().socket);
                connections_.pop_front();
            }
            Connection connection;
            connection.socket = socket;
            connection.deadline = Clock::now() + limits_.head_time;
            connections_.push_back(std::move(connection));
        }
    }

    const ServerSocket listener_;
    const ServerSocket stop_;
    const ConnectionLimits limits_;
    const HeadHandler& handle_;
    // In the order they came: the oldest first.
    std::list<Connection> connections_;
    Clock::time_point listener_rests_until_;
};

}  // namespace

void serve_connections(ServerSocket listener, ServerSocket stop, const ConnectionLimits& limits, const HeadHandler& handle) {
    ConnectionLoop(listener, stop, limits, handle).run();
}
