#pragma once

#include <cstdint>

#include "platform/win32.h"

// The serial line to the device, through the system's file interface.
// Reads and writes return the byte count the system reports; a failed call
// shows as 0 bytes, which the state machine treats like silence.

// Exclusive, synchronous read/write open; INVALID_HANDLE_VALUE on failure.
// A path that an added line kind (protocol/line_kinds.h) claims opens as that
// kind; every call below then goes to the kind's own operation.
HANDLE port_open(const char* path);

// 8 data bits, even parity, one stop bit, no flow control, DTR and RTS off;
// a read ends interval_ms after the last byte or 100 ms after it began.
// Returns 0, or -1 (with a message on standard error) when the current
// settings or time-outs cannot be read; nothing is changed then.
int configure_port(HANDLE port, int32_t baud_rate, uint32_t interval_ms);

int32_t port_write(HANDLE port, const uint8_t* data, int32_t count);
int32_t port_read(HANDLE port, uint8_t* buffer, uint32_t capacity);

// Reads what has come, and returns as soon as anything has: waits at most
// wait_ms (from 1) for a first byte, without polling. The port's read
// time-outs are set for it and stay so. -1 when the read fails.
int32_t port_read_arriving(HANDLE port, uint8_t* buffer, uint32_t capacity, uint32_t wait_ms);

// Discards whatever waits in either direction, then flushes.
void port_purge(HANDLE port);

// Discards whatever waits in either direction and no more: a run given up on
// leaves no frame half sent, and the close need not wait for the line.
void port_discard(HANDLE port);

// Gives every write at most total_ms to leave, whatever its length; a write
// that times out reports the bytes that did go. False when the port's
// time-outs cannot be read or set.
bool port_limit_write_time(HANDLE port, uint32_t total_ms);

// Whether the line still answers at all: one that hung up or failed (an
// adapter pulled out) no longer even tells its settings.
bool port_is_present(HANDLE port);

void port_close(HANDLE port);
