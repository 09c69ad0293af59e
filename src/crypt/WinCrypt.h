// The alternative engine: AES-256-CBC with PKCS#7 padding over CryptoAPI, under a key derived
// by SHA-256 from the first 16 key bytes. Messages are bare ciphertext, started from FixedIV.
#pragma once

#include "crypt/CryptKeyHolder.h"
#include "crypt/ICrypt.h"
#include "platform/System.h"
#include "trace/DataPrinting.h"

class WinCrypt : public ICrypt, public DataPrinting {
public:
    WinCrypt();
    ~WinCrypt() override;
    CryptStatus Init(const unsigned char* key) override;
    int GetEncryptSize(int length) override;
    CryptStatus Encrypt(const unsigned char* source, int length, unsigned char* destination,
                        int destinationLength, size_t capacity) override;
    CryptStatus Decrypt(unsigned char* source, int length, unsigned char* destination,
                        int plainLength, int* outLength) override;

    // Resets the IV, sets it on the engine's key and puts a duplicate of that key in `holder`.
    CryptStatus PrepareKeyForEncryptDecrypt(CryptKeyHolder& holder);

private:
    CryptStatus status_ = kStatusSuccess;
    HCRYPTPROV provider_ = 0;
    HCRYPTKEY key_ = 0;
    HCRYPTHASH hash_ = 0;
    // What CryptGetKeyParam(KP_BLOCKLEN) stores when asked without a buffer: the size of the
    // value (4 bytes), not the block length. Init checks it against the IV block and its trace
    // line shows it; nothing else reads it.
    DWORD blockLengthSize_ = 0;
    unsigned char* iv_ = nullptr;
};
