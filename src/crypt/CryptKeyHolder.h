// Owns the duplicate of a CryptoAPI key for the length of one operation, and destroys it on
// every way out of that operation.
#pragma once

#include "platform/System.h"

class CryptKeyHolder {
public:
    CryptKeyHolder() = default;
    ~CryptKeyHolder() { Release(); }
    CryptKeyHolder(const CryptKeyHolder&) = delete;
    CryptKeyHolder& operator=(const CryptKeyHolder&) = delete;

    // Duplicates `key` into the holder; returns 0, or the last-error code of the failure.
    DWORD Duplicate(HCRYPTKEY key);
    HCRYPTKEY Key() const { return key_; }
    void Release();

private:
    HCRYPTKEY key_ = 0;
};
