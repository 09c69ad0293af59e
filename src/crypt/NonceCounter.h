// The nonces of one sending object: an 8-byte sender number drawn from the system's random
// source, then a 4-byte count of its messages. Both ends of a connection share the key and
// neither knows which end it is, so the sender number, not a role, keeps their nonces apart;
// a new one is drawn before the count could wrap, so no nonce repeats under one key.
#pragma once

#include <cstdint>

#include "crypt/ICrypt.h"

constexpr int kSenderSize = 8;
constexpr int kCountSize = 4;
constexpr int kNonceSize = kSenderSize + kCountSize;

// The count of a nonce that a NonceCounter wrote.
inline uint32_t NonceCount(const unsigned char* nonce) {
    uint32_t count = 0;
    for (int i = kCountSize - 1; i >= 0; --i)
        count = count << 8 | nonce[kSenderSize + i];
    return count;
}

class NonceCounter {
public:
    // Draws the sender number; the count of its first nonce is `first`. A negative status when
    // the system gave no random bytes.
    CryptStatus Start(uint32_t first = 0);
    // Writes the next nonce: the sender number, then the count, low byte first. After count
    // 0xFFFFFFFF a new sender number is drawn first, and its count starts at 0; when that draw
    // fails, the status is negative and nothing is written (the next call tries again).
    CryptStatus Next(unsigned char* nonce);

private:
    CryptStatus Draw();

    unsigned char sender_[kSenderSize] = {};
    uint32_t count_ = 0;
    bool wrapped_ = false; // the count went past 0xFFFFFFFF: a new sender number is due
};
