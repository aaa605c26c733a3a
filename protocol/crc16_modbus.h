#pragma once

#include <cstdint>

// CRC-16/MODBUS (reflected polynomial 0xA001, initial 0xFFFF, no final XOR).
// A count of 0 or less gives 0xFFFF.
uint16_t crc16_modbus(const uint8_t* data, int32_t count);

// The register after one more byte: crc16_modbus is this step from 0xFFFF over
// every byte. Stepped on over a frame and its stored checksum, it ends at 0.
uint16_t crc16_modbus_step(uint16_t reg, uint8_t byte);
