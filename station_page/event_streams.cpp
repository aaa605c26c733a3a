#include "station_page/event_streams.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "station_page/http_answer.h"

namespace {

std::string event_text(const StatusReading& reading) {
    // The JSON is one line, so one data field carries it.
    return "id: " + std::to_string(reading.sequence) + "\ndata: " + reading.json + "\n\n";
}

}  // namespace

EventStreams::EventStreams(PublishedStatus& status, int places, std::chrono::milliseconds heartbeat,
                           std::chrono::milliseconds write_limit)
    : status_(status),
      heartbeat_(heartbeat),
      write_limit_(write_limit),
      stopping_signal_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      free_places_(places) {
    for (int i = 0; i < places; ++i) places_.emplace_back([this] { serve_places(); });
}

EventStreams::~EventStreams() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    handed_.notify_all();
    const uint64_t one = 1;
    (void)!write(stopping_signal_, &one, sizeof one);
    for (std::thread& place : places_) place.join();
    for (int socket : handed_sockets_) close(socket);
    close(stopping_signal_);
}

bool EventStreams::take(int socket) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_ || free_places_ == 0) return false;
        --free_places_;
        handed_sockets_.push_back(socket);
    }
    handed_.notify_one();
    return true;
}

void EventStreams::serve_places() {
    for (;;) {
        int socket = -1;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            handed_.wait(hold, [this] { return stopping_ || !handed_sockets_.empty(); });
            if (stopping_) return;
            socket = handed_sockets_.front();
            handed_sockets_.pop_front();
        }
        stream(socket);
        close(socket);
        const std::lock_guard<std::mutex> hold(mutex_);
        ++free_places_;
    }
}

void EventStreams::stream(int socket) {
    // The browser tries again this soon when the station goes away.
    std::string text = answer_head(200, "text/event-stream", "Cache-Control: no-store\r\n", std::nullopt) +
                       "retry: 1000\n";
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

bool EventStreams::send_within_limit(int socket, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + write_limit_;
    size_t sent = 0;
    while (sent < text.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd waits[2] = {{socket, POLLOUT, 0}, {stopping_signal_, POLLIN, 0}};
        if (poll(waits, 2, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return false;
        if (waits[1].revents != 0) return false;
        if (waits[0].revents == 0) continue;
        const ssize_t wrote = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (wrote > 0) sent += static_cast<size_t>(wrote);
    }
    return true;
}
