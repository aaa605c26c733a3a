// The thin per-system half of the page's server: the system's sockets, one
// call each, under one set of names (linux/, windows/). The server's loops
// (connections, event streams, listening) are the same for both systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct addrinfo;

// A socket: a file descriptor on Linux, a Winsock SOCKET on Windows.
using ServerSocket = intptr_t;
constexpr ServerSocket NO_SERVER_SOCKET = -1;

// The addresses to listen at for `host` and `port`; null, with the reason in
// words, when the host does not resolve.
addrinfo* listening_addresses(const std::string& host, const std::string& port, std::string& reason);
const addrinfo* next_listening_address(const addrinfo& entry);
void free_listening_addresses(addrinfo* found);

enum class ListenFailure { ADDRESS_TAKEN, NO_RIGHTS, NOT_THIS_MACHINE, OTHER };

// A non-blocking socket, not inherited by other programs, bound to `entry`
// and listening; NO_SERVER_SOCKET, with the system's error, when any of that failed.
ServerSocket listen_on(const addrinfo& entry, int backlog, int& error);
ListenFailure listen_failure_of(int error);
std::string socket_error_text(int error);
// The port a listening socket was given.
int bound_port(ServerSocket listener);

// A signal that wakes every wait watching it once raised, and stays raised.
ServerSocket make_wake_signal(std::string& error);
void raise_wake_signal(ServerSocket signal);

struct SocketWatch {
    ServerSocket socket;  // NO_SERVER_SOCKET: not watched
    bool writing;         // room to send; else bytes to read, the peer's end or a connection to accept
    bool ready;           // set by the wait
};

// Waits up to `timeout_ms` (-1: no limit) for any of the sockets; false when
// the wait itself failed. A signal that cut the wait short counts as a wake
// with nothing ready.
bool watch_sockets(std::vector<SocketWatch>& watches, int timeout_ms);

// What a connection's socket takes or gives at once: the byte count, 0 for
// the peer's end of the connection (receiving), or one of these.
constexpr long NOTHING_YET = -1;  // none could go yet: wait again
constexpr long SOCKET_FAILED = -2;
long receive_some(ServerSocket socket, char* buffer, size_t capacity);
long send_pieces(ServerSocket socket, std::string_view first, std::string_view second);

enum class AcceptOutcome { TAKEN, NONE_WAITING, GONE_BEFORE_TAKEN, OUT_OF_HANDLES };
// A waiting connection, non-blocking and not inherited, in `taken`.
AcceptOutcome accept_connection(ServerSocket listener, ServerSocket& taken);

// Sends the peer the end of the answer; reading goes on.
void end_sending(ServerSocket socket);
void close_server_socket(ServerSocket socket);

// How many files and sockets the process may hold at once; none when the
// system sets no such limit.
std::optional<size_t> open_handles_limit();
