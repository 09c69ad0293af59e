#include "crypt/DerivedKey.h"

#include <cstring>

#include "platform/SystemCalls.h"
#include "trace/Locks.h"
#include "trace/LogFile.h"

namespace {

struct KeptKey {
    bool made;
    unsigned char text[kKeyBufferSize];
    unsigned char key[kDerivedKeySize];
};
KeptKey Kept; // process-wide: under KeyLock

// Whether two key buffers hold the same text, looking at every byte whatever they hold.
bool SameText(const unsigned char* a, const unsigned char* b) {
    unsigned char differ = 0;
    for (size_t i = 0; i < kKeyBufferSize; ++i)
        differ |= a[i] ^ b[i];
    return differ == 0;
}

// The password's bytes: the text before its zero.
ULONG TextLength(const unsigned char* text) {
    ULONG length = 0;
    while (length < kKeyBufferSize && text[length])
        ++length;
    return length;
}

// The derivation itself, with its lines; under KeyLock.
CryptStatus Derive(const unsigned char* text, unsigned char* key) {
    BCRYPT_ALG_HANDLE hmac = nullptr;
    NTSTATUS rc = sys::BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                   BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (rc < 0) {
        LogError("CNGGcmCrypt::DeriveKey: BCryptOpenAlgorithmProvider(SHA256, HMAC) failed, 0x%lx",
                 LogCode(rc));
        return rc;
    }
    LARGE_INTEGER start, end, frequency;
    sys::QueryPerformanceCounter(&start);
    rc = sys::BCryptDeriveKeyPBKDF2(hmac, const_cast<PUCHAR>(text), TextLength(text),
                                    reinterpret_cast<PUCHAR>(const_cast<char*>(kDerivationSalt)),
                                    sizeof kDerivationSalt - 1, kDerivationIterations, key,
                                    kDerivedKeySize, 0);
    sys::QueryPerformanceCounter(&end);
    sys::QueryPerformanceFrequency(&frequency);
    NTSTATUS closed = sys::BCryptCloseAlgorithmProvider(hmac, 0);
    if (closed < 0)
        LogError("CNGGcmCrypt::DeriveKey: BCryptCloseAlgorithmProvider() failed, 0x%lx",
                 LogCode(closed));
    if (rc < 0) {
        SecureZeroMemory(key, kDerivedKeySize);
        LogError("CNGGcmCrypt::DeriveKey: BCryptDeriveKeyPBKDF2 failed, 0x%lx", LogCode(rc));
        return rc;
    }
    LogTrace("CNGGcmCrypt::DeriveKey: key derived, %lu iterations, %d ms",
             static_cast<unsigned long>(kDerivationIterations),
             static_cast<int>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart));
    return kStatusSuccess;
}

} // namespace

CryptStatus DerivedKeyOf(const unsigned char* keyText, unsigned char* key) {
    ScopedLock lock(KeyLock);
    if (!Kept.made || !SameText(Kept.text, keyText)) {
        SecureZeroMemory(&Kept, sizeof Kept);
        CryptStatus status = Derive(keyText, Kept.key);
        if (status < 0)
            return status;
        std::memcpy(Kept.text, keyText, kKeyBufferSize);
        Kept.made = true;
    }
    std::memcpy(key, Kept.key, kDerivedKeySize);
    return kStatusSuccess;
}

void ForgetDerivedKey() {
    ScopedLock lock(KeyLock);
    SecureZeroMemory(&Kept, sizeof Kept);
}
