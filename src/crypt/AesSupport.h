// What the two AES engines share: the size of a CBC message with PKCS#7 padding, the working
// IV block, and the verbose line on ciphertext bytes equal to the plain bytes.
#pragma once

#include <cstdint>

#include "crypt/ICrypt.h"

// Size of the AES-CBC ciphertext with PKCS#7 padding for `length` plain bytes, or 0 when
// `length` is negative or its ciphertext (plus `extra` bytes) would not fit an int.
int PaddedCipherSize(int length, int extra);

// With TRACE_VERBOSE and TRACE_EQUAL_BYTES: the "<engine>::Encrypt: equalBytes" line, the
// share of ciphertext bytes equal to the plain byte at the same position.
void LogEqualBytes(const char* engine, const unsigned char* cipher, const unsigned char* plain,
                   int length);

// The end of an AES engine's Init: checks that the cipher's block length fits the IV block and
// allocates the engine's working IV block, with the engine's lines. Returns the status for the
// engine to keep.
CryptStatus NewIVBlock(const char* engine, uint32_t blockLength, unsigned char** iv);
void FreeIVBlock(unsigned char* iv);
