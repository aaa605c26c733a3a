#pragma once

// The time an update's frames need on a 115200 baud 8E1 line, counted from
// what the simulated device received.

#include <chrono>

#include "sim/device_model.h"

namespace bench {

constexpr double BAUD = 115200;
constexpr double BITS_PER_CHARACTER = 11;  // start, 8 data, even parity, stop

// Frame lengths in bytes. Requests: a query (link probe or verify) carries
// address and length, a block its 1024 data bytes and a 6-byte header, a reset
// nothing. Replies of the simulated device: a probe is answered with the 4
// bytes asked for, a block with its address and length, a verify query with
// address, length and CRC, a reset with the bare header. Every frame has the
// 3-byte header and the 2-byte checksum.
constexpr double PROBE_BYTES = 13 + 9;
constexpr double BLOCK_BYTES = 1024 + 11 + 11;
constexpr double VERIFY_BYTES = 13 + 15;
constexpr double RESET_BYTES = 5 + 5;

// Bytes both ways, by phase of the update.
struct WireBytes {
    double probes;
    double blocks;
    double tail;  // verify and reset

    double total() const { return probes + blocks + tail; }
};

inline WireBytes wire_bytes(const sim::DeviceStats& stats) {
    return {PROBE_BYTES * static_cast<double>(stats.probes), BLOCK_BYTES * static_cast<double>(stats.blocks),
            VERIFY_BYTES * static_cast<double>(stats.verifies) + RESET_BYTES * static_cast<double>(stats.resets)};
}

inline double wire_seconds(double bytes) { return bytes * BITS_PER_CHARACTER / BAUD; }

// The line's floor for a run: its bytes both ways, and the time the device
// spent writing the blocks it wrote. No run on this line can be faster.
inline double floor_seconds(const sim::DeviceStats& stats) {
    return wire_seconds(wire_bytes(stats).total()) + std::chrono::duration<double>(stats.flash_write_time).count();
}

}  // namespace bench
