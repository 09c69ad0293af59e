// What the two AES engines share: the size of a CBC message with PKCS#7 padding, the working
// IV block, and the verbose line on ciphertext bytes equal to the plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypt/ICrypt.h"

// Size of the AES-CBC ciphertext with PKCS#7 padding for `length` plain bytes, or 0 when
// `length` is negative or its ciphertext (plus `extra` bytes) would not fit an int.
int PaddedCipherSize(int length, int extra);

// The number of PKCS#7 padding bytes that end the `length` decrypted bytes at `plain`, every pad
// byte checked, in a time that does not depend on their values; 0 when the padding does not
// check (or `length` is no whole number of 16-byte blocks).
size_t CheckedPaddingLength(const unsigned char* plain, size_t length);

// With TRACE_VERBOSE and TRACE_EQUAL_BYTES: the "<engine>::Encrypt: equalBytes" line, the
// share of ciphertext bytes equal to the plain byte at the same position.
void LogEqualBytes(const char* engine, const unsigned char* cipher, const unsigned char* plain,
                   int length);

// The end of an AES engine's Init: checks that the cipher's block length fits the IV block and
// allocates the engine's working IV block, with the engine's lines. Returns the status for the
// engine to keep.
CryptStatus NewIVBlock(const char* engine, uint32_t blockLength, unsigned char** iv);
void FreeIVBlock(unsigned char* iv);
