#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One board's run as the record keeps it: what its JSON line says and what
// tracing a board back to its station, adapter and image needs.
struct BoardRow {
    std::string station;         // the host name of the machine that ran it
    std::string slot;            // the port as given on the command line
    std::string device_path;     // what the port led to
    std::string adapter_serial;  // the USB adapter's serial number; empty when unknown
    std::string adapter_by_id;   // its /dev/serial/by-id/ name; empty when unknown
    std::string image_name;
    std::string image_format;    // "bin", "hex", "srec", "elf"
    int64_t data_bytes = 0;
    uint16_t image_crc = 0;
    std::optional<uint16_t> device_crc;  // none when the device reported none
    std::string result;          // the JSON line's word: "completed", "crc_failed" ...
    int exit_status = 0;
    int blocks = 0;
    int blocks_total = 0;
    int resent_no_reply = 0;
    int resent_refused = 0;
    int resent_unreadable = 0;
    int tries = 1;
    std::string started_at;  // UTC, "2026-12-13T04:50:27.123Z"
    double seconds = 0;
    std::string message;
    std::string tool_version;
};
