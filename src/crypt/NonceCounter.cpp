#include "crypt/NonceCounter.h"

#include <cstring>

#include "platform/SystemCalls.h"

CryptStatus NonceCounter::Draw() {
    return sys::BCryptGenRandom(nullptr, sender_, sizeof sender_, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
}

CryptStatus NonceCounter::Start(uint32_t first) {
    count_ = first;
    wrapped_ = false;
    return Draw();
}

CryptStatus NonceCounter::Next(unsigned char* nonce) {
    if (wrapped_) {
        if (CryptStatus status = Draw(); status < 0)
            return status;
        wrapped_ = false;
    }
    std::memcpy(nonce, sender_, kSenderSize);
    for (int i = 0; i < kCountSize; ++i)
        nonce[kSenderSize + i] = static_cast<unsigned char>(count_ >> (8 * i));
    wrapped_ = ++count_ == 0;
    return kStatusSuccess;
}
