// The default engine: AES-256-CBC with PKCS#7 padding over CNG, every message its tag and
// ciphertext, every message started from FixedIV.
#pragma once

#include "crypt/ICrypt.h"
#include "platform/System.h"
#include "trace/DataPrinting.h"

class CNGWinCrypt : public ICrypt, public DataPrinting {
public:
    CNGWinCrypt();
    ~CNGWinCrypt() override;
    CryptStatus Init(const unsigned char* key) override;
    int GetEncryptSize(int length) override;
    CryptStatus Encrypt(const unsigned char* source, int length, unsigned char* destination,
                        int destinationLength, size_t capacity) override;
    CryptStatus Decrypt(unsigned char* source, int length, unsigned char* destination,
                        int plainLength, int* outLength) override;

private:
    CryptStatus status_ = kStatusSuccess;
    uint16_t MessageTag = RowOf(CryptEngine::CNGWinCrypt).tag;
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
    DWORD blockLength_ = 0;
    unsigned char* iv_ = nullptr;
    unsigned ivTurn_ = 0; // the mask of the next decryption's IV
};
