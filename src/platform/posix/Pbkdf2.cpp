// The SHA-256 block function with a context on the stack is libcrypto's low-level interface,
// deprecated since 3.0 in favour of EVP, whose every digest allocates.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/posix/Pbkdf2.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace platform {

namespace {

constexpr size_t kBlock = SHA256_CBLOCK; // 64
constexpr size_t kDigest = SHA256_DIGEST_LENGTH;

// HMAC-SHA256 with the states after the inner and the outer pad block.
struct HmacPads {
    SHA256_CTX inner, outer;

    HmacPads(const unsigned char* key, size_t size) {
        unsigned char block[kBlock] = {};
        if (size > kBlock) { // a longer key is its hash
            SHA256_Init(&inner);
            SHA256_Update(&inner, key, size);
            SHA256_Final(block, &inner);
        } else if (size) {
            std::memcpy(block, key, size);
        }
        unsigned char pad[kBlock];
        for (size_t i = 0; i < kBlock; ++i)
            pad[i] = block[i] ^ 0x36;
        SHA256_Init(&inner);
        SHA256_Update(&inner, pad, kBlock);
        for (size_t i = 0; i < kBlock; ++i)
            pad[i] = block[i] ^ 0x5c;
        SHA256_Init(&outer);
        SHA256_Update(&outer, pad, kBlock);
        OPENSSL_cleanse(block, sizeof block);
        OPENSSL_cleanse(pad, sizeof pad);
    }
    ~HmacPads() {
        OPENSSL_cleanse(&inner, sizeof inner);
        OPENSSL_cleanse(&outer, sizeof outer);
    }
    HmacPads(const HmacPads&) = delete;
    HmacPads& operator=(const HmacPads&) = delete;

    // The MAC of `first` and then `second` to `mac`.
    void Mac(const unsigned char* first, size_t firstSize, const unsigned char* second,
             size_t secondSize, unsigned char* mac) const {
        SHA256_CTX context = inner;
        SHA256_Update(&context, first, firstSize);
        SHA256_Update(&context, second, secondSize);
        SHA256_Final(mac, &context);
        context = outer;
        SHA256_Update(&context, mac, kDigest);
        SHA256_Final(mac, &context);
        OPENSSL_cleanse(&context, sizeof context);
    }
};

} // namespace

void Pbkdf2HmacSha256(const unsigned char* password, size_t passwordSize, const unsigned char* salt,
                      size_t saltSize, uint64_t iterations, unsigned char* key, size_t size) {
    const HmacPads pads(password, passwordSize);
    unsigned char u[kDigest], t[kDigest];
    for (uint32_t block = 1; size > 0; ++block) {
        const unsigned char index[4] = {
            static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
            static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        pads.Mac(salt, saltSize, index, sizeof index, u);
        std::memcpy(t, u, kDigest);
        for (uint64_t i = 1; i < iterations; ++i) {
            pads.Mac(u, kDigest, nullptr, 0, u);
            for (size_t k = 0; k < kDigest; ++k)
                t[k] ^= u[k];
        }
        size_t part = std::min(size, kDigest);
        std::memcpy(key, t, part);
        key += part;
        size -= part;
    }
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
}

} // namespace platform
