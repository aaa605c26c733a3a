// What a serial port handle refers to: a port object with a small table of
// operations, one table for each kind of port, chosen when the port opens.
// The serial calls check their arguments once and hand the object on; no call
// asks which kind of port it was given.
#pragma once

#include <cstdint>

#include "platform/win32.h"

struct PortObject;

// Each operation reports failure with FALSE and the last error set.
struct PortOperations {
    // Reads by the time-out rules in the object's COMMTIMEOUTS.
    BOOL (*read)(PortObject& port, uint8_t* buffer, DWORD to_read, DWORD& read);
    // Writes within the object's write time-out (none when both parts are 0);
    // a write that runs out of time succeeds with the bytes the port took.
    BOOL (*write)(PortObject& port, const uint8_t* data, DWORD to_write, DWORD& written);
    BOOL (*get_settings)(PortObject& port, DCB& dcb);
    BOOL (*set_settings)(PortObject& port, const DCB& dcb);
    // Discards what waits in the queues that the PURGE_* flags name.
    BOOL (*purge)(PortObject& port, DWORD flags);
    // Waits until the port has sent what it holds.
    BOOL (*flush)(PortObject& port);
    // Releases the port and frees the object.
    BOOL (*close)(PortObject& port);
};

struct PortObject {
    const PortOperations* operations;
    COMMTIMEOUTS timeouts;  // kept here for every kind; all zero at open, as on a fresh port
};

// The object behind a handle; nullptr, with ERROR_INVALID_HANDLE set, for the
// null and the invalid handle.
PortObject* port_object(HANDLE handle);
