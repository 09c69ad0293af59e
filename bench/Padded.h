// PKCS#7 padding by hand around a CBC cipher that takes whole blocks and keeps its chain from
// call to call: how the Linux limit and the AES-NI bound make and read a message, the work of
// the module's AES engines.
#pragma once

#include <cstring>

namespace bench {

constexpr int kBlock = 16;

// Encrypts `size` plain bytes with `blocks(in, bytes, out)`: the whole blocks, then the last
// partial block and its padding in a block of its own. Returns the message's length, or -1
// when `blocks` failed.
template <typename Blocks>
inline int EncryptPadded(Blocks&& blocks, const unsigned char* plain, int size,
                         unsigned char* out) {
    int whole = size - size % kBlock;
    int tail = size - whole;
    unsigned char last[kBlock];
    std::memcpy(last, plain + whole, static_cast<size_t>(tail));
    std::memset(last + tail, kBlock - tail, static_cast<size_t>(kBlock - tail));
    if ((whole > 0 && !blocks(plain, whole, out)) || !blocks(last, kBlock, out + whole))
        return -1;
    return whole + kBlock;
}

// Decrypts a message of whole blocks with `blocks` and checks every byte of its padding.
// Returns the plain length, or -1.
template <typename Blocks>
inline int DecryptPadded(Blocks&& blocks, const unsigned char* message, int length,
                         unsigned char* out) {
    if (length <= 0 || length % kBlock != 0 || !blocks(message, length, out))
        return -1;
    int pad = out[length - 1];
    if (pad == 0 || pad > kBlock)
        return -1;
    unsigned char differs = 0;
    for (int i = length - pad; i < length; ++i)
        differs |= static_cast<unsigned char>(out[i] ^ pad);
    return differs ? -1 : length - pad;
}

} // namespace bench
