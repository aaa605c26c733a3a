#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The SHA-256 of `bytes` as 64 lower-case hex digits, by OpenSSL's libcrypto,
// loaded when first needed (it comes with libpq, which campaigns need
// anyway). Empty, with the reason, when the library is missing.
std::string sha256_hex(const std::vector<uint8_t>& bytes, std::string& error);
