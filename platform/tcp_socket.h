// The thin per-system half of tcp_connection.h: the system's sockets, one
// call each, under one set of names (linux/system/services/, windows/). The
// loops around them (every address of a name, bounded waits, end requests)
// are the same for both systems and live in tcp_connection.cpp. Error codes
// are the system's own (errno, a Winsock error).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/tcp_connection.h"

struct addrinfo;

// Makes the system's sockets ready for use, once per process.
void start_sockets();

// The addresses `host` resolves to at `port`, for a stream connection; null,
// with the failure and its words, when there are none.
addrinfo* resolve_addresses(const std::string& host, const std::string& port, TcpConnectFailure& failure,
                            std::string& reason);
const addrinfo* next_address(const addrinfo& entry);
void free_addresses(addrinfo* found);

// "127.0.0.1", "::1".
std::string numeric_address(const addrinfo& entry);

// A non-blocking socket for `entry`, its connection begun: 0 when it is made
// (or under way: connect_pending), else the error.
int begin_connect(const addrinfo& entry, TcpSocket& socket, bool& connect_pending);

enum class SocketWait { READY, NOT_IN_TIME, FAILED };

// Waits until `deadline` at the most for the socket to take more (`writing`;
// also a connection made or failed) or to have bytes; resumed after a
// signal. FAILED, with the system's error in `error`, when the wait itself
// failed or the socket did.
SocketWait wait_socket(TcpSocket socket, bool writing, std::chrono::steady_clock::time_point deadline, int& error);

// What became of a connection begun: 0 made, else the error.
int connect_outcome(TcpSocket socket);

// The connection is made: what each connection of a line is set to (no
// delay for short frames, at once acknowledged).
void set_line_options(TcpSocket socket);

// Sends or receives what the socket takes at once: the byte count, or -1
// with the error (would_block: none could go yet); receive's 0 is the
// server's end of the connection.
long send_some(TcpSocket socket, const uint8_t* data, size_t count, int& error);
long receive_some(TcpSocket socket, uint8_t* buffer, size_t capacity, int& error);
bool would_block(int error);
// A call cut short by a signal, to be made again.
bool cut_short(int error);

// Bytes have just come: acknowledge them at once where the system needs to be
// told each time.
void acknowledge_now(TcpSocket socket);

TcpConnectFailure failure_of(int error);
std::string error_text(int error);
// The system's errors for a connection that did not come in time, and for
// one given up on a request to end.
int timed_out_error();
int interrupted_error();

void close_socket(TcpSocket socket);
