// PBKDF2 with HMAC-SHA256 (RFC 8018) for the CNG subset's BCryptDeriveKeyPBKDF2, over
// libcrypto's SHA-256 block function: the HMAC pads' states are hashed once, so an iteration
// costs two blocks and no allocation. (libcrypto 3.0's own PBKDF2 makes a new HMAC context, on
// the heap, in every iteration.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// `size` bytes of the key of `password` and `salt` after `iterations` (at least 1) to `key`.
void Pbkdf2HmacSha256(const unsigned char* password, size_t passwordSize, const unsigned char* salt,
                      size_t saltSize, uint64_t iterations, unsigned char* key, size_t size);

} // namespace platform
