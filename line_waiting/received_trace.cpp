/*
 * Writes one trace line: "RX:" and then each byte as two hex digits.
 */
#include "line_waiting/received_trace.h"

#include "common/trace.h"

void trace_received(const uint8_t* bytes, int32_t count) {
    trace("RX:");
    for (int32_t i = 0; i < count; ++i) {
        trace(" %02x", bytes[i]);
    }
    trace("\n");
}
