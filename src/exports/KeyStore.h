// The process-wide key: the VNC password from the host's parameter text. Guarded by
// ParamsLock.
#pragma once

#include <cstddef>

#include "crypt/ICrypt.h" // kKeyBufferSize: at most 127 characters and a NUL

constexpr size_t kParamsBufferSize = 256;

// The key text, every byte behind it zero; the CBC engines read its first kCbcKeyBytes
// (crypt/AesSupport.h), the GCM engine all of them.
extern unsigned char KeyBuffer[kKeyBufferSize];
extern size_t KeyLength; // 0: no key
