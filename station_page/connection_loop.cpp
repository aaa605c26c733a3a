#include "station_page/connection_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    int socket;
    Clock::time_point deadline;
    Phase phase = Phase::READING_HEAD;
    std::string head;
    HeadSearch search;
    HttpAnswer answer;
    size_t sent = 0;
};

class ConnectionLoop {
public:
    ConnectionLoop(int listener, int stop, const ConnectionLimits& limits, const HeadHandler& handle)
        : listener_(listener), stop_(stop), limits_(limits), handle_(handle) {}

    ~ConnectionLoop() {
        for (Connection& connection : connections_) close(connection.socket);
    }

    void run() {
        std::vector<pollfd> waits;
        for (;;) {
            const Clock::time_point now = Clock::now();
            waits.clear();
            waits.push_back({stop_, POLLIN, 0});
            waits.push_back({now >= listener_rests_until_ ? listener_ : -1, POLLIN, 0});
            Clock::time_point wake = listener_rests_until_ > now ? listener_rests_until_ : Clock::time_point::max();
            for (const Connection& connection : connections_) {
                waits.push_back({connection.socket, short(connection.phase == Phase::ANSWERING ? POLLOUT : POLLIN), 0});
                wake = std::min(wake, connection.deadline);
            }
            int timeout_ms = -1;
            if (wake != Clock::time_point::max()) {
                timeout_ms = int(std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration(0)))
                                     .count());
            }
            if (poll(waits.data(), waits.size(), timeout_ms) < 0 && errno != EINTR) return;
            if (waits[0].revents != 0) return;
            size_t index = 2;
            for (auto connection = connections_.begin(); connection != connections_.end(); ++index) {
                bool keep = waits[index].revents == 0 || progress(*connection);
                keep = keep && Clock::now() < connection->deadline;
                if (keep) {
                    ++connection;
                    continue;
                }
                if (connection->socket >= 0) close(connection->socket);
                connection = connections_.erase(connection);
            }
            if (waits[1].revents != 0) accept_waiting();
        }
    }

private:
    // False once the connection is done with: gone, failed, answered, or
    // taken by the handler (its socket then -1).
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
        const ssize_t got = recv(connection.socket, piece, std::min(room, sizeof piece), 0);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        connection.head.append(piece, size_t(got));
        if (const std::optional<size_t> end = find_head_end(connection.head, connection.search)) {
            std::optional<HttpAnswer> answer =
                handle_(parse_request_head(std::string_view(connection.head).substr(0, *end)), connection.socket);
            if (!answer) {
                connection.socket = -1;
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
            iovec pieces[2];
            size_t count = 0;
            const size_t sent = connection.sent;
            if (sent < head.size()) pieces[count++] = {const_cast<char*>(head.data() + sent), head.size() - sent};
            const size_t body_sent = sent > head.size() ? sent - head.size() : 0;
            if (body_sent < body.size())
                pieces[count++] = {const_cast<char*>(body.data() + body_sent), body.size() - body_sent};
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = count;
            const ssize_t wrote = sendmsg(connection.socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote < 0) return errno == EAGAIN || errno == EINTR;
            connection.sent += size_t(wrote);
        }
        connection.answer = HttpAnswer();
        shutdown(connection.socket, SHUT_WR);
        connection.phase = Phase::LINGERING;
        connection.deadline = Clock::now() + kLingering;
        return true;
    }

    bool drop_what_comes(Connection& connection) {
        char dropped[16384];
        const ssize_t got = recv(connection.socket, dropped, sizeof dropped, 0);
        if (got == 0) return false;
        return got > 0 || errno == EAGAIN || errno == EINTR;
    }

    void accept_waiting() {
        for (int i = 0; i < kAcceptsATurn; ++i) {
            const int socket = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (socket < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    listener_rests_until_ = Clock::now() + kRestWithoutHandles;
                return;
            }
            // The oldest is the likeliest to be slow on purpose; a page's
            // request is read within moments of connecting.
            if (connections_.size() >= limits_.connections) {
                close(connections_.front().socket);
                connections_.pop_front();
            }
            Connection connection;
            connection.socket = socket;
            connection.deadline = Clock::now() + limits_.head_time;
            connections_.push_back(std::move(connection));
        }
    }

    const int listener_;
    const int stop_;
    const ConnectionLimits limits_;
    const HeadHandler& handle_;
    // In the order they came: the oldest first.
    std::list<Connection> connections_;
    Clock::time_point listener_rests_until_;
};

}  // namespace

void serve_connections(int listener, int stop, const ConnectionLimits& limits, const HeadHandler& handle) {
    ConnectionLoop(listener, stop, limits, handle).run();
}
