// dfut-cli's network lines: a device behind a serial device server, reached
// as "tcp://HOST:PORT" (raw TCP) or "rfc2217://HOST:PORT" (Telnet with
// COM-PORT-OPTION), behind the same face as a local port (serial_link.h), so
// that the run and its waiting never know the difference.
#pragma once

#include <string>

#include "platform/win32.h"
#include "protocol/line_kinds.h"

// The kind to add with add_line_kind: it claims the paths that start with
// tcp:// or rfc2217://.
extern const LineKind NETWORK_LINE_KIND;

// A connection is given this long to be made, name resolution included.
constexpr uint32_t CONNECT_TIMEOUT_MS = 5000;
// A COM-PORT-OPTION server is given this long to confirm the line settings;
// later confirmations are still taken, but the run does not wait for them.
constexpr uint32_t CONFIRMATION_WAIT_MS = 1000;

// Why a network line did not open: the last error that port_open leaves, in
// the range Windows leaves to applications.
constexpr DWORD NETWORK_ADDRESS_INVALID = 0x20000100;
constexpr DWORD NETWORK_NAME_UNKNOWN = 0x20000101;
constexpr DWORD NETWORK_CONNECTION_REFUSED = 0x20000102;
constexpr DWORD NETWORK_UNREACHABLE = 0x20000103;
constexpr DWORD NETWORK_CONNECT_TIMED_OUT = 0x20000104;
constexpr DWORD NETWORK_CONNECT_FAILED = 0x20000105;
constexpr DWORD NETWORK_CONNECT_INTERRUPTED = 0x20000106;

// The system's words for the last failed open on this thread ("Connection
// reset by peer"), for NETWORK_CONNECT_FAILED.
const std::string& network_failure_detail();

// For an open network line: the URL of the address connected to
// ("tcp://127.0.0.1:2000"); empty for any other port.
std::string network_line_url(HANDLE port);

// What the person should know of the line once it is set: a server that
// confirmed other settings than the device needs; empty when there is none.
std::string network_line_notice(HANDLE port);

// Why dfut-cli gave the connection up itself (a server that flooded it
// before confirming the line); empty for any other port, or when it did not.
std::string network_line_fault(HANDLE port);

// The last line of text the server sent as the line's data, when it was
// plain text (ser2net's "Port already in use" before it hangs up); empty
// for any other port, or when what came last was no text.
std::string network_line_last_words(HANDLE port);
