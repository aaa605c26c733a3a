// The page server's sockets on Linux: poll, an eventfd for the wake-up.
#include "station_page/server_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A ServerSocket holds the file descriptor itself, so conversion is a plain cast.
int fd_of(ServerSocket socket) { return static_cast<int>(socket); }

}  // namespace

// On success the caller owns the list and must hand it to free_listening_addresses; on failure
// `reason` gets the resolver's text and the result is null.
addrinfo* listening_addresses(const std::string& host, const std::string& port, std::string& reason) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        reason = gai_strerror(lookup);
        return nullptr;
    }
    return found;
}

const addrinfo* next_listening_address(const addrinfo& entry) { return entry.ai_next; }

void free_listening_addresses(addrinfo* found) { freeaddrinfo(found); }

ServerSocket listen_on(const addrinfo& entry, int backlog, int& error) {
    // SOCK_NONBLOCK keeps accept from blocking the single serving loop; SOCK_CLOEXEC keeps child
    // processes from inheriting the port.
    const int socket = ::socket(entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry.ai_protocol);
    if (socket < 0) {
        error = errno;
        return NO_SERVER_SOCKET;
    }
    // Only an address left in TIME_WAIT is reused, so that a restarted
    // station gets its port back at once; never SO_REUSEPORT, which would
    // let a second station listen on the same port and take half the pages.
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // errno is copied before close(), since close could overwrite the error from bind or listen.
    if (bind(socket, entry.ai_addr, entry.ai_addrlen) == 0 && listen(socket, backlog) == 0) return socket;
    error = errno;
    close(socket);
    return NO_SERVER_SOCKET;
}

// Any error not listed becomes OTHER, which callers turn into the system's own text.
ListenFailure listen_failure_of(int error) {
    switch (error) {
    case EADDRINUSE: return ListenFailure::ADDRESS_TAKEN;
    case EACCES: return ListenFailure::NO_RIGHTS;
    case EADDRNOTAVAIL: return ListenFailure::NOT_THIS_MACHINE;
    default: return ListenFailure::OTHER;
    }
}

std::string socket_error_text(int error) { return std::strerror(error); }

// Returns -1 when getsockname fails; any family other than AF_INET is read as a sockaddr_in6.
int bound_port(ServerSocket listener) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd_of(listener), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
    if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
}

ServerSocket make_wake_signal(std::string& error) {
    // The counter starts at 0; one raise makes it readable, and since nothing reads it, it stays
    // readable for every later watch.
    const int signal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal < 0) {
        error = std::strerror(errno);
        return NO_SERVER_SOCKET;
    }
    return signal;
}

void raise_wake_signal(ServerSocket signal) {
    // The (void)! discards write's result without a warning; a second raise only adds to the
    // counter.
    const uint64_t one = 1;
    (void)!write(fd_of(signal), &one, sizeof one);
}

bool watch_sockets(std::vector<SocketWatch>& watches, int timeout_ms) {
    std::vector<pollfd> waits;
    waits.reserve(watches.size());
    for (const SocketWatch& watch : watches) {
        // NO_SERVER_SOCKET becomes -1, which poll skips, so a missing wake signal is simply never
        // ready.
        waits.push_back({watch.socket == NO_SERVER_SOCKET ? -1 : fd_of(watch.socket),
                         short(watch.writing ? POLLOUT : POLLIN), 0});
    }
    const int woken = poll(waits.data(), waits.size(), timeout_ms);
    // Any revents counts as ready, including POLLERR and POLLHUP, so a dead peer wakes the caller
    // and the following send or receive reports the failure.
    for (size_t i = 0; i < watches.size(); ++i) watches[i].ready = woken > 0 && waits[i].revents != 0;
    // Only a poll error other than EINTR gives false; an interrupted poll is a turn where nothing
    // is ready.
    return woken >= 0 || errno == EINTR;
}

long receive_some(ServerSocket socket, char* buffer, size_t capacity) {
    const ssize_t got = recv(fd_of(socket), buffer, capacity, MSG_DONTWAIT);
    if (got >= 0) return got;
    // A return of 0, an orderly close by the peer, passes through as 0.
    return errno == EAGAIN || errno == EINTR ? NOTHING_YET : SOCKET_FAILED;
}

// Head and body go out in one sendmsg without being joined. MSG_NOSIGNAL turns a write to a closed
// peer into EPIPE, which becomes SOCKET_FAILED, instead of raising SIGPIPE.
long send_pieces(ServerSocket socket, std::string_view first, std::string_view second) {
    iovec pieces[2];
    size_t count = 0;
    for (std::string_view piece : {first, second}) {
        if (!piece.empty()) pieces[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    const ssize_t wrote = sendmsg(fd_of(socket), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote >= 0) return wrote;
    return errno == EAGAIN || errno == EINTR ? NOTHING_YET : SOCKET_FAILED;
}

AcceptOutcome accept_connection(ServerSocket listener, ServerSocket& taken) {
    // Accepted sockets are non-blocking and close-on-exec like the listener; the peer's address is
    // not asked for.
    const int socket = accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket >= 0) {
        taken = socket;
        return AcceptOutcome::TAKEN;
    }
    if (errno == EINTR || errno == ECONNABORTED) return AcceptOutcome::GONE_BEFORE_TAKEN;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return AcceptOutcome::OUT_OF_HANDLES;
    // Every other error, EAGAIN among them, means nothing is waiting to be taken.
    return AcceptOutcome::NONE_WAITING;
}

// Only the sending side is shut, so the socket can still be read after the FIN goes out.
void end_sending(ServerSocket socket) { shutdown(fd_of(socket), SHUT_WR); }

void close_server_socket(ServerSocket socket) { close(fd_of(socket)); }

std::optional<size_t> open_handles_limit() {
    rlimit files{};
    // An unknown or unlimited limit gives nullopt, and callers then keep their own number.
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return size_t(files.rlim_cur);
}
