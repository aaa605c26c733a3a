#include "network/network_line.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "common/trace.h"
#include "network/network_address.h"
#include "network/rfc2217_session.h"
#include "network/telnet_codes.h"
#include "platform/tcp_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

// A write with no time limit (both write time-outs 0) still ends: a server
// that takes nothing for this long is gone.
constexpr uint32_t UNLIMITED_WRITE_MS = 60000;
// Telnet's own answers are a few bytes: a server that does not take them
// within this long reads nothing, and the connection is given up.
constexpr uint32_t CONTROL_SEND_MS = 2000;
// What a server may send before it confirms the line: a few notifications,
// never this much. More is a server that speaks something else.
constexpr size_t MOST_BEFORE_CONFIRMATION = 1024 * 1024;
// A purge drops what is on its way in for at most this long: a line that
// floods would otherwise keep it dropping for ever.
constexpr auto LONGEST_PURGE = std::chrono::milliseconds(50);
// What a read asks of the socket at once.
constexpr size_t RECEIVE_CHUNK = 4096;
// A server's words before it hangs up are a short line.
constexpr size_t LAST_DATA_KEPT = 80;

struct NetworkLine {
    NetworkAddress address;
    std::string connected_url;
    TcpSocket socket = NO_TCP_SOCKET;
    bool closed = false;
    TelnetDecoder decoder;
    Rfc2217Session session;
    // The line's data that came and was not read yet.
    std::vector<uint8_t> received;
    uint32_t read_interval_ms = 0;
    uint32_t read_total_ms = 0;
    uint32_t write_total_ms = 0;
    std::string notice;
    // The last of the line's data, for what a server says in words before
    // it hangs up.
    std::string last_data;
    // Why dfut-cli gave the connection up itself; empty when it did not.
    std::string fault;
};

// The open lines, in slots that the runs' threads take and give back
// without a lock (dfut-cli's threads share only atomics); a run holds one
// line, so a slot a port is plenty.
constexpr int MOST_OPEN_LINES = 1024;
std::atomic<NetworkLine*> open_lines[MOST_OPEN_LINES];
thread_local std::string failure_detail;

bool take_slot(NetworkLine* line) {
    for (std::atomic<NetworkLine*>& slot : open_lines) {
        NetworkLine* empty = nullptr;
        if (slot.compare_exchange_strong(empty, line)) return true;
    }
    return false;
}

void give_slot_back(NetworkLine* line) {
    for (std::atomic<NetworkLine*>& slot : open_lines) {
        NetworkLine* held = line;
        if (slot.compare_exchange_strong(held, nullptr)) return;
    }
}

NetworkLine& line_of(HANDLE port) {
    return *static_cast<NetworkLine*>(port);
}

bool speaks_telnet(const NetworkLine& line) {
    return line.address.scheme == NetworkScheme::RFC2217;
}

uint32_t milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// Sends Telnet's own bytes (negotiation, purges) whole; a connection that
// does not take them soon, or a request to end while waiting, closes it (a
// command half sent would break the stream).
void send_control(NetworkLine& line, const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || line.closed) return;
    if (tcp_send(line.socket, bytes.data(), bytes.size(), CONTROL_SEND_MS) != static_cast<int32_t>(bytes.size())) {
        line.closed = true;
    }
}

// Takes what the connection brings within `wait_ms` into the line's data,
// answering the server's Telnet commands. False once the connection is closed.
void keep_last_data(NetworkLine& line, const uint8_t* data, size_t count) {
    line.last_data.append(reinterpret_cast<const char*>(data), count);
    if (line.last_data.size() > LAST_DATA_KEPT) line.last_data.erase(0, line.last_data.size() - LAST_DATA_KEPT);
}

bool take_arriving(NetworkLine& line, uint32_t wait_ms) {
    if (line.closed) return false;
    uint8_t chunk[RECEIVE_CHUNK];
    const int32_t count = tcp_receive(line.socket, chunk, sizeof chunk, wait_ms);
    if (count < 0) {
        line.closed = true;
        return false;
    }
    if (!speaks_telnet(line)) {
        line.received.insert(line.received.end(), chunk, chunk + count);
        keep_last_data(line, chunk, static_cast<size_t>(count));
        return true;
    }
    TelnetDecoded decoded;
    telnet_decode(line.decoder, chunk, static_cast<size_t>(count), decoded);
    line.received.insert(line.received.end(), decoded.data.begin(), decoded.data.end());
    keep_last_data(line, decoded.data.data(), decoded.data.size());
    std::vector<uint8_t> reply;
    rfc2217_take(line.session, decoded, reply);
    send_control(line, reply);
    return true;
}

int32_t hand_over(NetworkLine& line, uint8_t* buffer, uint32_t capacity) {
    const size_t count = std::min<size_t>(capacity, line.received.size());
    std::copy_n(line.received.begin(), count, buffer);
    line.received.erase(line.received.begin(), line.received.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int32_t>(count);
}

// Drops what came and what is on its way in, as a purge of a local port does.
void drop_arrived(NetworkLine& line) {
    const Clock::time_point end = Clock::now() + LONGEST_PURGE;
    while (take_arriving(line, 0) && !line.received.empty() && Clock::now() < end) {
        line.received.clear();
    }
    line.received.clear();
}

DWORD error_for(TcpConnectFailure failure) {
    switch (failure) {
    case TcpConnectFailure::UNKNOWN_NAME:
        return NETWORK_NAME_UNKNOWN;
    case TcpConnectFailure::REFUSED:
        return NETWORK_CONNECTION_REFUSED;
    case TcpConnectFailure::UNREACHABLE:
        return NETWORK_UNREACHABLE;
    case TcpConnectFailure::TIMED_OUT:
        return NETWORK_CONNECT_TIMED_OUT;
    case TcpConnectFailure::INTERRUPTED:
        return NETWORK_CONNECT_INTERRUPTED;
    default:
        return NETWORK_CONNECT_FAILED;
    }
}

// The line the device needs, as COM-PORT-OPTION names it.
ComPortSettings device_line(int32_t baud_rate) {
    return {static_cast<uint32_t>(baud_rate), 8, com_port::PARITY_E, com_port::STOP_BITS_1,
            com_port::NO_FLOW_CONTROL};
}

// Asks the server for the device's line and waits a short while for its
// word: a server that confirms other settings is named, one that says nothing
// is noted in the trace, and the run goes on either way.
void set_line_through_server(NetworkLine& line, int32_t baud_rate) {
    const ComPortSettings wanted = device_line(baud_rate);
    send_control(line, rfc2217_line_requests(line.session, wanted));
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(CONFIRMATION_WAIT_MS);
    const std::string server = host_and_port(line.address);
    while (!rfc2217_all_confirmed(line.session) && milliseconds_until(deadline) > 0) {
        if (!take_arriving(line, milliseconds_until(deadline))) break;
        if (line.received.size() > MOST_BEFORE_CONFIRMATION) {
            line.fault = "the server at " + server + " sent more than 1 MiB of data before confirming the line; it "
                         "is not an RFC 2217 server";
            line.received.clear();
            line.closed = true;
            return;
        }
    }
    if (!rfc2217_any_confirmed(line.session)) {
        trace(" . %s confirmed no line setting within %u ms; going on as if it runs %s\n", server.c_str(),
              CONFIRMATION_WAIT_MS, describe_com_port_settings(wanted).c_str());
        return;
    }
    const ComPortSettings confirmed = rfc2217_confirmed_settings(line.session);
    trace(" . %s %s the line at %s\n", server.c_str(),
          rfc2217_all_confirmed(line.session) ? "confirmed" : "confirmed part of", describe_com_port_settings(confirmed).c_str());
    if (!same_line(confirmed, wanted)) {
        line.notice = server + " runs the line at " + describe_com_port_settings(confirmed) + "; the device expects " +
                      describe_com_port_settings(wanted);
        trace(" . %s\n", line.notice.c_str());
    }
}

bool claims(const char* path) {
    return names_network_line(path);
}

bool owns(HANDLE port) {
    if (port == nullptr || port == INVALID_HANDLE_VALUE) return false;
    for (const std::atomic<NetworkLine*>& slot : open_lines) {
        if (slot.load() == port) return true;
    }
    return false;
}

HANDLE open_line(const char* path) {
    std::string error;
    const std::optional<NetworkAddress> address = parse_network_address(path, error);
    if (!address) {
        failure_detail = error;
        SetLastError(NETWORK_ADDRESS_INVALID);
        return INVALID_HANDLE_VALUE;
    }
    const TcpConnection connection = tcp_connect(address->host, address->port, CONNECT_TIMEOUT_MS);
    if (connection.socket == NO_TCP_SOCKET) {
        failure_detail = connection.address;
        SetLastError(error_for(connection.failure));
        return INVALID_HANDLE_VALUE;
    }
    NetworkLine* line = new NetworkLine;
    line->address = *address;
    line->socket = connection.socket;
    NetworkAddress connected = *address;
    connected.host = connection.address;
    line->connected_url = network_url(connected);
    trace(" . Connected to %s\n", line->connected_url.c_str());
    if (speaks_telnet(*line)) {
        send_control(*line, rfc2217_opening(line->session));
    }
    if (!take_slot(line)) {
        tcp_close(line->socket);
        delete line;
        failure_detail = "too many network lines open at once";
        SetLastError(NETWORK_CONNECT_FAILED);
        return INVALID_HANDLE_VALUE;
    }
    return line;
}

int configure(HANDLE port, int32_t baud_rate, uint32_t interval_ms) {
    NetworkLine& line = line_of(port);
    line.read_interval_ms = interval_ms;
    line.read_total_ms = 100;
    line.write_total_ms = 0;
    if (speaks_telnet(line)) {
        set_line_through_server(line, baud_rate);
    } else {
        trace(" . %s is raw TCP: the server sets the line itself, and must run it at %ld 8E1\n",
              host_and_port(line.address).c_str(), static_cast<long>(baud_rate));
    }
    return 0;
}

int32_t write(HANDLE port, const uint8_t* data, int32_t count) {
    NetworkLine& line = line_of(port);
    if (line.closed || count <= 0) return 0;
    const uint32_t limit = line.write_total_ms != 0 ? line.write_total_ms : UNLIMITED_WRITE_MS;
    if (!speaks_telnet(line)) {
        const int32_t sent = tcp_send(line.socket, data, static_cast<size_t>(count), limit);
        // A server that took nothing more for a minute is gone.
        if (sent < 0 || (sent < count && line.write_total_ms == 0)) line.closed = true;
        return sent < 0 ? 0 : sent;
    }
    std::vector<uint8_t> escaped;
    telnet_escape(data, static_cast<size_t>(count), escaped);
    const int32_t sent = tcp_send(line.socket, escaped.data(), escaped.size(), limit);
    if (sent < 0) {
        line.closed = true;
        return 0;
    }
    // Part of a frame sent may end inside an escape: the stream is broken.
    if (static_cast<size_t>(sent) < escaped.size()) line.closed = true;
    // The data bytes whose every escaped byte went.
    int32_t taken = 0;
    for (size_t at = 0; taken < count; ++taken) {
        at += data[taken] == telnet::IAC ? 2 : 1;
        if (at > static_cast<size_t>(sent)) break;
    }
    return taken;
}

// As a local port's read: ends read_interval_ms after the last byte or
// read_total_ms after it began, or when the buffer is full.
int32_t read(HANDLE port, uint8_t* buffer, uint32_t capacity) {
    NetworkLine& line = line_of(port);
    const Clock::time_point total_end = Clock::now() + std::chrono::milliseconds(line.read_total_ms);
    size_t seen = line.received.size();
    Clock::time_point quiet_end = seen != 0 ? Clock::now() + std::chrono::milliseconds(line.read_interval_ms)
                                            : total_end;
    while (line.received.size() < capacity) {
        const Clock::time_point end = std::min(total_end, quiet_end);
        const uint32_t wait = milliseconds_until(end);
        if (wait == 0 || !take_arriving(line, wait)) break;
        if (line.received.size() > seen) {
            seen = line.received.size();
            if (line.read_interval_ms != 0) {
                quiet_end = Clock::now() + std::chrono::milliseconds(line.read_interval_ms);
            }
        }
    }
    return hand_over(line, buffer, capacity);
}

int32_t read_arriving(HANDLE port, uint8_t* buffer, uint32_t capacity, uint32_t wait_ms) {
    NetworkLine& line = line_of(port);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    // Telnet's own bytes may come alone: wait on until data does.
    while (line.received.empty()) {
        const uint32_t wait = milliseconds_until(deadline);
        if (!take_arriving(line, wait)) return -1;
        if (wait == 0) break;
    }
    return hand_over(line, buffer, capacity);
}

void purge(HANDLE port) {
    NetworkLine& line = line_of(port);
    if (speaks_telnet(line)) {
        send_control(line, rfc2217_purge_request());
    }
    drop_arrived(line);
}

bool limit_write_time(HANDLE port, uint32_t total_ms) {
    line_of(port).write_total_ms = total_ms;
    return true;
}

// A connection the server closed shows as soon as its end arrives: look
// without waiting.
bool is_present(HANDLE port) {
    NetworkLine& line = line_of(port);
    if (!line.closed) take_arriving(line, 0);
    return !line.closed;
}

void close_line(HANDLE port) {
    NetworkLine* line = static_cast<NetworkLine*>(port);
    give_slot_back(line);
    tcp_close(line->socket);
    delete line;
}

}  // namespace

const LineKind NETWORK_LINE_KIND = {claims, open_line, owns,  configure,        write,      read, read_arriving,
                                    purge,  purge,     limit_write_time, is_present, close_line};

const std::string& network_failure_detail() {
    return failure_detail;
}

std::string network_line_url(HANDLE port) {
    return owns(port) ? line_of(port).connected_url : std::string();
}

std::string network_line_notice(HANDLE port) {
    return owns(port) ? line_of(port).notice : std::string();
}

std::string network_line_fault(HANDLE port) {
    return owns(port) ? line_of(port).fault : std::string();
}

std::string network_line_last_words(HANDLE port) {
    if (!owns(port)) return "";
    std::string words = line_of(port).last_data;
    const size_t end = words.find_last_not_of("\r\n ");
    words.erase(end == std::string::npos ? 0 : end + 1);
    const size_t start = words.find_last_of("\r\n");
    if (start != std::string::npos) words.erase(0, start + 1);
    const bool text = !words.empty() && std::all_of(words.begin(), words.end(), [](char c) {
        return c >= 0x20 && c < 0x7f;
    });
    return text ? words : "";
}
