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
    // `size` bytes of whole blocks at `cipher` decrypted into `plain` (which may be `cipher`)
    // from the IV at `iv` (FixedIV, or the block before them), without the padding's check.
    CryptStatus DecryptBlocks(unsigned char* cipher, ULONG size, const unsigned char* iv,
                              unsigned char* plain);
    bool CheckLastBlock(unsigned char* lastBlock, ULONG* plainBytes);
    // The two ways of Decrypt: the message decrypted where it lies, or straight into the host's
    // buffer. Both give the number of plain bytes.
    CryptStatus DecryptInPlace(unsigned char* cipher, ULONG size, ULONG* produced);
    CryptStatus DecryptStraight(unsigned char* cipher, ULONG size, unsigned char* destination,
                                ULONG room, ULONG* produced);

    CryptStatus status_ = kStatusSuccess;
    uint16_t MessageTag = RowOf(CryptEngine::CNGWinCrypt).tag;
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
    DWORD blockLength_ = 0;
    unsigned char* iv_ = nullptr;
    unsigned ivTurn_ = 0; // the mask of the next decryption's IV
};
