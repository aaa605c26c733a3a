#pragma once

#include <cstdint>
#include <string>

// Addresses and bytes as messages show them, without printf formats, which
// differ between the C libraries of the Linux and the Windows builds.

// "0x08004000": at least eight digits, more for addresses beyond 32 bits.
std::string hex_address(uint64_t address);

// "0x3d".
std::string hex_byte(uint8_t value);
