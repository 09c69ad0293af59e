// PKCS#7 padding of 16-byte cipher blocks, as both the CNG engine (which checks it itself, since
// some CNGs look only at its last byte) and the POSIX layer's ciphers check it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

constexpr size_t kPaddingBlock = 16;

// The number of padding bytes that end the `length` decrypted bytes at `plain`, every pad byte
// checked, without a branch on their values; 0 when the padding does not check (or `length` is
// no whole number of blocks). The block is read as two words, the first byte lowest: the
// module runs on little-endian processors only.
inline size_t CheckedPaddingLength(const unsigned char* plain, size_t length) {
    if (length == 0 || length % kPaddingBlock != 0)
        return 0;
    const unsigned char* last = plain + length - kPaddingBlock;
    uint64_t low, high; // bytes 0-7 and 8-15 of the last block, the first byte lowest
    std::memcpy(&low, last, 8);
    std::memcpy(&high, last + 8, 8);
    uint64_t pad = last[kPaddingBlock - 1];
    uint64_t bad = (pad - 1) >= kPaddingBlock;  // 0, or more than a block
    uint64_t shown = bad ? kPaddingBlock : pad; // the bytes that must equal pad, at the end
    uint64_t inHigh = shown < 8 ? shown : 8, inLow = shown - inHigh;
    uint64_t highMask = inHigh ? ~uint64_t{0} << (64 - 8 * inHigh) : 0;
    uint64_t lowMask = inLow ? ~uint64_t{0} << (64 - 8 * inLow) : 0;
    uint64_t repeated = pad * 0x0101010101010101u;
    bad |= ((low ^ repeated) & lowMask) | ((high ^ repeated) & highMask);
    return bad ? 0 : static_cast<size_t>(pad);
}

} // namespace platform
