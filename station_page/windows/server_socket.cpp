// The page server's sockets on Windows: Winsock's WSAPoll, and for the
// wake-up a loopback datagram socket that sends itself a byte (WSAPoll waits
// on sockets only).
#include "station_page/server_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/tcp_socket.h"

namespace {

SOCKET socket_of(ServerSocket socket) { return static_cast<SOCKET>(socket); }

// Not handed down to programs the station starts.
void keep_to_this_process(SOCKET socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

void make_non_blocking(SOCKET socket) {
    u_long non_blocking = 1;
    // FIONBIO with 1 turns non-blocking mode on, so recv, send and accept return WSAEWOULDBLOCK
    // instead of waiting.
    ioctlsocket(socket, FIONBIO, &non_blocking);
}

}  // namespace

addrinfo* listening_addresses(const std::string& host, const std::string& port, std::string& reason) {
    start_sockets();
    addrinfo hints{};
    // AI_PASSIVE asks for addresses to bind a listener to, and SOCK_STREAM for TCP only; several
    // entries may come back, walked with next_listening_address.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        // On Windows getaddrinfo's nonzero result is itself a Winsock error code, so it goes
        // through the same error_text as socket errors.
        reason = error_text(lookup);
        return nullptr;
    }
    return found;
}

const addrinfo* next_listening_address(const addrinfo& entry) { return entry.ai_next; }

void free_listening_addresses(addrinfo* found) { freeaddrinfo(found); }

ServerSocket listen_on(const addrinfo& entry, int backlog, int& error) {
    const SOCKET socket = ::socket(entry.ai_family, entry.ai_socktype, entry.ai_protocol);
    if (socket == INVALID_SOCKET) {
        error = WSAGetLastError();
        return NO_SERVER_SOCKET;
    }
    keep_to_this_process(socket);
    make_non_blocking(socket);
    // Windows lets a second program bind a port in use unless the first
    // holds it exclusively; a restarted station binds its port at once all
    // the same.
    const BOOL yes = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (bind(socket, entry.ai_addr, static_cast<int>(entry.ai_addrlen)) == 0 && listen(socket, backlog) == 0) {
        return static_cast<ServerSocket>(socket);
    }
    // The error is read before closesocket, which could otherwise replace the error left by bind
    // or listen.
    error = WSAGetLastError();
    closesocket(socket);
    return NO_SERVER_SOCKET;
}

// For example, bind on a port another program holds fails with WSAEADDRINUSE and gives
// ADDRESS_TAKEN; any code other than these three is OTHER.
ListenFailure listen_failure_of(int error) {
    switch (error) {
    case WSAEADDRINUSE: return ListenFailure::ADDRESS_TAKEN;
    case WSAEACCES: return ListenFailure::NO_RIGHTS;
    case WSAEADDRNOTAVAIL: return ListenFailure::NOT_THIS_MACHINE;
    default: return ListenFailure::OTHER;
    }
}

std::string socket_error_text(int error) { return error_text(error); }

int bound_port(ServerSocket listener) {
    sockaddr_storage bound{};
    int length = sizeof bound;
    if (getsockname(socket_of(listener), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
    // sockaddr_storage is large and aligned enough for either cast; any family other than AF_INET
    // is read as AF_INET6.
    if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
}

ServerSocket make_wake_signal(std::string& error) {
    start_sockets();
    const SOCKET signal = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (signal == INVALID_SOCKET) {
        error = error_text(WSAGetLastError());
        return NO_SERVER_SOCKET;
    }
    keep_to_this_process(signal);
    // Port 0 lets bind choose a free loopback port; getsockname then reads that port back into
    // self, so connect aims the socket at its own address.
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    // Bound to a free loopback port and connected to itself: only its own
    // byte can make it readable.
    if (bind(signal, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(signal, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        connect(signal, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        error = error_text(WSAGetLastError());
        closesocket(signal);
        return NO_SERVER_SOCKET;
    }
    // Made non-blocking only after connect, so a raise's send cannot block even when the socket's
    // buffer is full.
    make_non_blocking(signal);
    return static_cast<ServerSocket>(signal);
}

// The byte is never read: the signal stays raised.
void raise_wake_signal(ServerSocket signal) {
    const char one = 1;
    // Each raise queues one more datagram; since none is ever read, the socket stays readable
    // after the first.
    send(socket_of(signal), &one, 1, 0);
}

bool watch_sockets(std::vector<SocketWatch>& watches, int timeout_ms) {
    std::vector<WSAPOLLFD> waits;
    waits.reserve(watches.size());
    for (const SocketWatch& watch : watches) {
        // Unwatched entries get no WSAPOLLFD, so waits holds only real sockets, and the index
        // below walks both vectors in step.
        if (watch.socket == NO_SERVER_SOCKET) continue;
        waits.push_back({socket_of(watch.socket), short(watch.writing ? POLLOUT : POLLIN), 0});
    }
    const int woken = WSAPoll(waits.data(), static_cast<ULONG>(waits.size()), timeout_ms);
    size_t index = 0;
    for (SocketWatch& watch : watches) {
        watch.ready = false;
        if (watch.socket == NO_SERVER_SOCKET) continue;
        // revents is read only when WSAPoll returned a positive count; on a timeout (0) or a
        // failure (SOCKET_ERROR) every watch is left not ready. Any revents bit counts, so POLLHUP
        // or POLLERR also mark a watch ready.
        watch.ready = woken > 0 && waits[index].revents != 0;
        ++index;
    }
    return woken != SOCKET_ERROR;
}

long receive_some(ServerSocket socket, char* buffer, size_t capacity) {
    const int got = recv(socket_of(socket), buffer, static_cast<int>(capacity), 0);
    if (got >= 0) return got;
    // recv returning 0 is the peer's end, passed on as 0. Only WSAEWOULDBLOCK means wait again;
    // any other error is SOCKET_FAILED.
    return WSAGetLastError() == WSAEWOULDBLOCK ? NOTHING_YET : SOCKET_FAILED;
}

long send_pieces(ServerSocket socket, std::string_view first, std::string_view second) {
    WSABUF pieces[2];
    DWORD count = 0;
    // Empty pieces are left out, so count is 0, 1 or 2: a first of 120 bytes with an empty second
    // sends one buffer of 120.
    for (std::string_view piece : {first, second}) {
        if (!piece.empty()) pieces[count++] = {static_cast<ULONG>(piece.size()), const_cast<char*>(piece.data())};
    }
    DWORD sent = 0;
    if (WSASend(socket_of(socket), pieces, count, &sent, 0, nullptr, nullptr) == 0) return static_cast<long>(sent);
    return WSAGetLastError() == WSAEWOULDBLOCK ? NOTHING_YET : SOCKET_FAILED;
}

// An accepted socket is non-blocking as its listener is.
AcceptOutcome accept_connection(ServerSocket listener, ServerSocket& taken) {
    const SOCKET socket = accept(socket_of(listener), nullptr, nullptr);
    if (socket != INVALID_SOCKET) {
        keep_to_this_process(socket);
        taken = static_cast<ServerSocket>(socket);
        return AcceptOutcome::TAKEN;
    }
    // WSAECONNRESET means the queued connection was reset before it was taken; WSAEMFILE or
    // WSAENOBUFS means no socket could be made. Any other error, WSAEWOULDBLOCK among them, is
    // NONE_WAITING.
    switch (WSAGetLastError()) {
    case WSAECONNRESET:
    case WSAEINTR: return AcceptOutcome::GONE_BEFORE_TAKEN;
    case WSAEMFILE:
    case WSAENOBUFS: return AcceptOutcome::OUT_OF_HANDLES;
    default: return AcceptOutcome::NONE_WAITING;
    }
}

// SD_SEND sends the peer a FIN after any queued data, while receiving stays open.
void end_sending(ServerSocket socket) { shutdown(socket_of(socket), SD_SEND); }

void close_server_socket(ServerSocket socket) { closesocket(socket_of(socket)); }

// Sockets are kernel handles, of which Windows sets no per-process limit
// that a station reaches.
std::optional<size_t> open_handles_limit() { return std::nullopt; }
