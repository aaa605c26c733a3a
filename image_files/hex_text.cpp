/*
 * Writes numbers as lowercase "0x" hexadecimal, padded with leading zeros to a least count of
 * digits.
 */
#include "image_files/hex_text.h"

namespace {

constexpr char DIGITS[] = "0123456789abcdef";
constexpr int ADDRESS_DIGITS = 8;

std::string hex_digits(uint64_t value, int at_least) {
    std::string digits;
    // Zero still yields at_least digits, so hex_byte(0) gives "0x00"; a value wider than at_least
    // keeps all its digits.
    while (value != 0 || static_cast<int>(digits.size()) < at_least) {
        digits.insert(digits.begin(), DIGITS[value & 0xF]);
        value >>= 4;
    }
    return "0x" + digits;
}

}  // namespace

std::string hex_address(uint64_t address) {
    return hex_digits(address, ADDRESS_DIGITS);
}

std::string hex_byte(uint8_t value) {
    return hex_digits(value, 2);
}
