/*
 * Computes a SHA-256 as lower-case hex through libcrypto found at run time with dlopen, so the
 * program does not link against OpenSSL. load_crypto resolves the two entry points once per
 * process and keeps either the functions or the reason they could not be had; sha256_hex asks it
 * on each call, hashes the bytes, then spells the 32-byte digest out as 64 hex digits.
 */
#include "campaigns/image_digest.h"

#include <dlfcn.h>

namespace {

// OpenSSL 3's stable interface (Debian's libssl3), which libpq5 depends on.
constexpr const char* LIBRARY = "libcrypto.so.3";

// EVP_Digest and EVP_sha256, as libcrypto declares them (the types they
// take are opaque to their callers).
using Digest = int (*)(const void* data, size_t count, unsigned char* md, unsigned int* size, const void* type,
                       void* engine);
using Sha256 = const void* (*)();

struct Crypto {
    Digest digest = nullptr;
    Sha256 sha256 = nullptr;
};

const Crypto* load_crypto(std::string& error) {
    static Crypto functions;
    static std::string failure;
    // A function-local static set by a lambda is initialised once, even when threads call at the
    // same moment; a failed load is not tried again, and every later call gets the same saved
    // reason.
    static const bool loaded = [] {
        void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            failure = std::string("OpenSSL's library is missing (") + dlerror() + "); on Debian: apt-get install libssl3";
            return false;
        }
        functions.digest = reinterpret_cast<Digest>(dlsym(library, "EVP_Digest"));
        functions.sha256 = reinterpret_cast<Sha256>(dlsym(library, "EVP_sha256"));
        if (functions.digest == nullptr || functions.sha256 == nullptr) {
            failure = std::string(LIBRARY) + " has no EVP_Digest or EVP_sha256";
            return false;
        }
        return true;
    }();
    if (!loaded) error = failure;
    return loaded ? &functions : nullptr;
}

}  // namespace

std::string sha256_hex(const std::vector<uint8_t>& bytes, std::string& error) {
    const Crypto* crypto = load_crypto(error);
    if (crypto == nullptr) return "";
    unsigned char digest[32];
    unsigned int size = 0;
    // EVP_sha256 is called each time for the algorithm handle that EVP_Digest takes; anything but
    // success with exactly 32 bytes written gives empty text.
    if (crypto->digest(bytes.data(), bytes.size(), digest, &size, crypto->sha256(), nullptr) != 1 || size != 32) {
        error = "the SHA-256 could not be made";
        return "";
    }
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    // High nibble first: the byte 0xa5 gives "a5".
    for (unsigned char byte : digest) {
        text += HEX[byte >> 4];
        text += HEX[byte & 15];
    }
    return text;
}
