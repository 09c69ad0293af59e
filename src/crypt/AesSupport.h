// What the two AES engines share: their key's length, the size of a CBC message with PKCS#7
// padding, the working IV block, and the verbose line on ciphertext bytes equal to the plain
// bytes.
#pragma once

#include <cstdint>

#include "crypt/ICrypt.h"
#include "trace/TraceFlags.h"

// The CBC engines' key: the first 16 bytes of the key buffer, whatever the password's length.
constexpr int kCbcKeyBytes = 16;

// The line of LogEqualBytes, once it is wanted.
void WriteEqualBytes(const char* engine, const unsigned char* cipher, const unsigned char* plain,
                     int length);

// Size of the AES-CBC ciphertext with PKCS#7 padding for `length` plain bytes, or 0 when
// `length` is negative or its ciphertext (plus `extra` bytes) would not fit an int.
inline int PaddedCipherSize(int length, int extra) {
    if (length < 0)
        return 0;
    int64_t size = (static_cast<int64_t>(length) / 16 + 1) * 16 + extra;
    return size > 0x7FFFFFFF ? 0 : static_cast<int>(size);
}

// With TRACE_VERBOSE and TRACE_EQUAL_BYTES: the "<engine>::Encrypt: equalBytes" line, the
// share of ciphertext bytes equal to the plain byte at the same position.
inline void LogEqualBytes(const char* engine, const unsigned char* cipher,
                          const unsigned char* plain, int length) {
    if (length > 0 && TraceHas(TRACE_VERBOSE | TRACE_EQUAL_BYTES))
        WriteEqualBytes(engine, cipher, plain, length);
}

// The end of an AES engine's Init: checks that the cipher's block length fits the IV block and
// allocates the engine's working IV block, with the engine's lines. Returns the status for the
// engine to keep.
CryptStatus NewIVBlock(const char* engine, uint32_t blockLength, unsigned char** iv);
void FreeIVBlock(unsigned char* iv);
