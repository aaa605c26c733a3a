// dfut-cli's lines beside the system's serial ports: a kind of line (the
// network lines) answers the serial link's calls with operations of its own.
// The window adds no kind, so every call of its serial link goes to the
// system's file calls.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// The serial link's face, each call answered by the kind's own operation. A
// program that wants such lines adds their kind once, before any port opens.
struct LineKind {
    // Whether `path` names a line of this kind.
    bool (*claims)(const char* path);
    // INVALID_HANDLE_VALUE, with the last error set, when the line did not open.
    HANDLE (*open)(const char* path);
    // Whether `port` is an open line of this kind.
    bool (*owns)(HANDLE port);
    int (*configure)(HANDLE line, int32_t baud_rate, uint32_t interval_ms);
    int32_t (*write)(HANDLE line, const uint8_t* data, int32_t count);
    int32_t (*read)(HANDLE line, uint8_t* buffer, uint32_t capacity);
    int32_t (*read_arriving)(HANDLE line, uint8_t* buffer, uint32_t capacity, uint32_t wait_ms);
    void (*purge)(HANDLE line);
    void (*discard)(HANDLE line);
    bool (*limit_write_time)(HANDLE line, uint32_t total_ms);
    bool (*is_present)(HANDLE line);
    void (*close)(HANDLE line);
};

// At most four kinds; `kind` lives as long as the program.
void add_line_kind(const LineKind& kind);

// The kind that claims `path`; nullptr for a system port's name.
const LineKind* line_kind_claiming(const char* path);

// The kind that `port` was opened as; nullptr for a system port.
const LineKind* line_kind_of(HANDLE port);
