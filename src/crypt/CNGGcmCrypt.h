// The engine that authenticates: AES-256-GCM over CNG under the key derived from the whole
// password (crypt/DerivedKey.h). A message is its tag (2 bytes), a nonce (12: the sender
// number and the count of crypt/NonceCounter.h), the ciphertext (as long as the plain bytes)
// and the GCM tag (16); the two tag bytes are the additional authenticated data. A message is
// restored only when it is authentic and, for a sender that the object remembers
// (crypt/ReplayWindow.h), newer than the last one taken from it; nothing of a refused message
// reaches the destination.
#pragma once

#include "crypt/ICrypt.h"
#include "crypt/NonceCounter.h"
#include "crypt/ReplayWindow.h"
#include "platform/System.h"
#include "trace/DataPrinting.h"

constexpr int kGcmTagSize = 16;
// What a message adds to its plain bytes: its tag, nonce and GCM tag.
constexpr int kGcmOverhead = kTagSize + kNonceSize + kGcmTagSize;

class CNGGcmCrypt : public ICrypt, public DataPrinting {
public:
    CNGGcmCrypt();
    ~CNGGcmCrypt() override;
    CryptStatus Init(const unsigned char* key) override;
    int GetEncryptSize(int length) override;
    CryptStatus Encrypt(const unsigned char* source, int length, unsigned char* destination,
                        int destinationLength, size_t capacity) override;
    CryptStatus Decrypt(unsigned char* source, int length, unsigned char* destination,
                        int plainLength, int* outLength) override;

private:
    CryptStatus status_ = kStatusSuccess;
    uint16_t MessageTag = RowOf(CryptEngine::CNGGcmCrypt).tag;
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
    NonceCounter nonces_;
    ReplayWindow senders_;
};
