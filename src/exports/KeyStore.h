// The process-wide key: the VNC password from the host's parameter text. Guarded by
// ParamsLock.
#pragma once

#include <cstddef>

constexpr size_t kKeyBufferSize = 128; // at most 127 characters and a NUL
constexpr size_t kParamsBufferSize = 256;

// The key text, every byte behind it zero; the AES engines read its first 16 bytes.
extern unsigned char KeyBuffer[kKeyBufferSize];
extern size_t KeyLength; // 0: no key
