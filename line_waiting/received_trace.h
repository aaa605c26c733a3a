#pragma once

#include <cstdint>

// The Linking dump: "RX:" and the bytes the line brought.
void trace_received(const uint8_t* bytes, int32_t count);
