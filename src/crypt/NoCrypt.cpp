#include "crypt/NoCrypt.h"

#include <cstring>

#include "trace/LogFile.h"

NoCrypt::NoCrypt() {
    LogTrace("NoCrypt::NoCrypt: called");
    MessageTag = RowOf(CryptEngine::NoCrypt).tag;
}

NoCrypt::~NoCrypt() {
    LogTrace("NoCrypt::~NoCrypt: called");
}

CryptStatus NoCrypt::Init(const unsigned char*) {
    return kStatusSuccess;
}

int NoCrypt::GetEncryptSize(int length) {
    LogTrace("NoCrypt::GetEncryptSize: requested length %d", length);
    return length < 0 || length > 0x7FFFFFFF - kTagSize ? 0 : length + kTagSize;
}

CryptStatus NoCrypt::Encrypt(const unsigned char* source, int length, unsigned char* destination,
                             int, size_t capacity) {
    size_t needed = static_cast<size_t>(length) + kTagSize;
    if (length < 0 || capacity < needed) {
        LogError("NoCrypt::Encrypt: destination buffer too small (required %d, available %d)",
                 length + kTagSize, static_cast<int>(capacity));
        return kStatusBufferTooSmall;
    }
    WriteTag(destination, MessageTag);
    if (length > 0)
        std::memcpy(destination + kTagSize, source, static_cast<size_t>(length));
    return kStatusSuccess;
}

CryptStatus NoCrypt::Decrypt(unsigned char* source, int length, unsigned char* destination,
                             int plainLength, int* outLength) {
    LogTrace("NoCrypt::Decrypt: requested length %d", length);
    if (!HasTag(source, length, MessageTag))
        return RejectTag(*this, "CNGWinCrypt", source, length);
    int produced = length - kTagSize;
    if (CryptStatus status = CheckPlainLength("NoCrypt", produced, plainLength))
        return status;
    *outLength = produced;
    if (produced > 0)
        std::memmove(destination, source + kTagSize, static_cast<size_t>(produced)); // may overlap
    return kStatusSuccess;
}
