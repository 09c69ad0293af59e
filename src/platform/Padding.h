// PKCS#7 padding of 16-byte cipher blocks, as both the CNG engine (which checks it itself, since
// some CNGs look only at its last byte) and the POSIX layer's ciphers check it.
#pragma once

#include <cstddef>

namespace platform {

constexpr size_t kPaddingBlock = 16;

// The number of padding bytes that end the `length` decrypted bytes at `plain`, every pad byte
// checked, in a time that does not depend on their values; 0 when the padding does not check
// (or `length` is no whole number of blocks).
inline size_t CheckedPaddingLength(const unsigned char* plain, size_t length) {
    if (length == 0 || length % kPaddingBlock != 0)
        return 0;
    const unsigned char* last = plain + length - kPaddingBlock;
    unsigned pad = last[kPaddingBlock - 1];
    unsigned bad = (pad - 1u) >= kPaddingBlock; // 0, or more than a block
    // Byte i of the last block is padding when i + pad >= 16, and must then equal pad.
    for (unsigned i = 0; i < kPaddingBlock; ++i) {
        unsigned inPadding = 0u - static_cast<unsigned>(i + pad >= kPaddingBlock);
        bad |= inPadding & (last[i] ^ pad);
    }
    return bad ? 0 : pad;
}

} // namespace platform
