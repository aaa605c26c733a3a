#pragma once

// The time an update's frames need on a 115200 baud 8E1 line, counted from
// what the simulated device received.

#include <chrono>

#include "protocol/device_facts.h"
#include "sim/device_model.h"

namespace bench {

// Frame lengths in bytes, the tool's request and the simulated device's reply.
// Requests: a query (link probe or verify) carries address and length, a block
// its data and a 6-byte header, a reset nothing. Replies: a probe is answered
// with the 4 bytes asked for, a block with its address and length, a verify
// query with address, length and CRC, a reset with the bare header. Every
// frame has the 3-byte header and the 2-byte checksum.
constexpr double PROBE_BYTES = QUERY_FRAME_LEN + 9;
constexpr double BLOCK_BYTES = BLOCK_SIZE + BLOCK_FRAME_OVERHEAD + 11;
constexpr double VERIFY_BYTES = QUERY_FRAME_LEN + sim::VERIFY_REPLY_LENGTH;
constexpr double RESET_BYTES = RESET_FRAME_LEN + 5;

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

inline double wire_seconds(double bytes) { return bytes * BITS_PER_CHARACTER / LINE_SPEED; }

// The line's floor for a run: its bytes both ways, and the time the device
// spent writing the blocks it wrote. No run on this line can be faster.
inline double floor_seconds(const sim::DeviceStats& stats) {
    return wire_seconds(wire_bytes(stats).total()) + std::chrono::duration<double>(stats.flash_write_time).count();
}

}  // namespace bench
