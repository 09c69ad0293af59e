// AES-256-CBC written with the CPU's AES instructions (AES-NI): the benchmarks' physical bound,
// what the CPU's own AES rounds cost for the same bytes. Encryption is serial, as CBC is;
// decryption runs eight blocks at a time. A message is made and read as the limits do: from
// FixedIV, padded by hand (Padded.h). For the benchmarks only: it neither wipes its key
// schedule nor checks its arguments.
#pragma once

namespace bench {

// True when the CPU has the AES instructions; AesNi is used only then.
bool HasAesNi();

class AesNi {
public:
    explicit AesNi(const unsigned char* key); // 32 bytes

    // One message from FixedIV: its length, or for Decrypt the plain length (-1: bad padding).
    int Encrypt(const unsigned char* plain, int size, unsigned char* out) const;
    int Decrypt(const unsigned char* message, int length, unsigned char* out) const;

private:
    alignas(16) unsigned char encrypt_[15][16]; // the round keys
    alignas(16) unsigned char decrypt_[15][16]; // the same for AESDEC, in reverse order
};

} // namespace bench
