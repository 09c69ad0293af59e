// The pass-through engine: its tag, then the plain bytes unchanged.
#pragma once

#include "crypt/ICrypt.h"
#include "trace/DataPrinting.h"

class NoCrypt : public ICrypt, public DataPrinting {
public:
    NoCrypt();
    ~NoCrypt() override;
    CryptStatus Init(const unsigned char* key) override;
    int GetEncryptSize(int length) override;
    CryptStatus Encrypt(const unsigned char* source, int length, unsigned char* destination,
                        int destinationLength, size_t capacity) override;
    CryptStatus Decrypt(unsigned char* source, int length, unsigned char* destination,
                        int plainLength, int* outLength) override;

private:
    uint16_t MessageTag;
};
