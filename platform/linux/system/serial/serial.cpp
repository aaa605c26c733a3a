// The serial file calls. Each checks its arguments once and hands the port
// object behind the handle to the operations of its kind (port_object.h):
// a terminal, or the scripted port of the tests.

#include <cstdint>

#include "platform/linux/system/serial/port_object.h"
#include "platform/linux/system/serial/scripted_port.h"
#include "platform/linux/system/serial/terminal_port.h"
#include "platform/win32.h"

namespace {

BOOL invalid_parameter() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // namespace

// A handle is the address of a PortObject as an open returned it; any other value than null or
// INVALID_HANDLE_VALUE is taken as one unchecked.
PortObject* port_object(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<PortObject*>(handle);
}

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                   DWORD creation, DWORD, HANDLE) {
    // Only opening what already exists is served; every other creation mode fails with
    // ERROR_INVALID_PARAMETER.
    if (file_name == nullptr || creation != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The scripted port is tried first, so a script set for a name takes that name before any
    // device does.
    PortObject* port = open_scripted_port(file_name);
    if (port == nullptr) {
        // Share mode 0 asks for the port alone; any other share mode opens it without the lock.
        port = open_terminal_port(file_name, desired_access, share_mode == 0);
    }
    return port != nullptr ? port : INVALID_HANDLE_VALUE;
}

BOOL CloseHandle(HANDLE object) {
    PortObject* port = port_object(object);
    // For a terminal the close operation also frees the object, so the handle must not be used
    // afterwards.
    return port != nullptr && port->operations->close(*port);
}

// The port operations add to *read from its current value, so the zeroing below is what makes the
// count start at 0.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read != nullptr) {
        *read = 0;  // as the system does, before any check
    }
    PortObject* port = port_object(file);
    if (port == nullptr) {
        return FALSE;
    }
    // A null buffer passes only with a count of 0; overlapped calls are refused, as every
    // operation here is synchronous.
    if (read == nullptr || overlapped != nullptr || (buffer == nullptr && to_read != 0)) {
        return invalid_parameter();
    }
    return port->operations->read(*port, static_cast<uint8_t*>(buffer), to_read, *read);
}

// As with ReadFile, the write operation counts on from *written, which must start at 0.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written != nullptr) {
        *written = 0;
    }
    PortObject* port = port_object(file);
    if (port == nullptr) {
        return FALSE;
    }
    if (written == nullptr || overlapped != nullptr || (buffer == nullptr && to_write != 0)) {
        return invalid_parameter();
    }
    return port->operations->write(*port, static_cast<const uint8_t*>(buffer), to_write, *written);
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    PortObject* port = port_object(file);
    if (port == nullptr) {
        return FALSE;
    }
    return dcb != nullptr ? port->operations->get_settings(*port, *dcb) : invalid_parameter();
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    PortObject* port = port_object(file);
    if (port == nullptr) {
        return FALSE;
    }
    return dcb != nullptr ? port->operations->set_settings(*port, *dcb) : invalid_parameter();
}

// The time-outs live on the object itself, whatever its kind.
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    PortObject* port = port_object(file);
    if (port == nullptr) {
        return FALSE;
    }
    if (timeouts == nullptr) {
        return invalid_parameter();
    }
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    PortObject* port = port_object(file);
    if (port == nullptr) {
        return FALSE;
    }
    if (timeouts == nullptr) {
        return invalid_parameter();
    }
    // Takes effect at the next read or write, which reads these values when it starts; a call
    // already waiting keeps its limits.
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL SetCommMask(HANDLE file, DWORD event_mask) {
    if (port_object(file) == nullptr) {
        return FALSE;
    }
    // Nothing here waits for communication events, so only "none" can be honoured.
    if (event_mask != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    PortObject* port = port_object(file);
    // The flags go to the port unchecked; each kind decides which bits it acts on.
    return port != nullptr && port->operations->purge(*port, flags);
}

BOOL FlushFileBuffers(HANDLE file) {
    PortObject* port = port_object(file);
    return port != nullptr && port->operations->flush(*port);
}
