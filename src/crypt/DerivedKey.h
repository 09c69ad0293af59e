// The key of the engines that authenticate: PBKDF2-HMAC-SHA256 of the whole password text (every
// byte before its end, not only the first 16) with the fixed salt "VEVAZErizir AES-256-GCM 1",
// which names the engine and its message format's version, 600,000 iterations and 32 bytes, so
// that any implementation can derive it. A derivation takes a good part of a second, so the
// process keeps the last key derived, with the text it came from, and derives again only for
// another text: once per password that SetParams stores, not per object. Derivations run one at
// a time under KeyLock, and never under PluginLock; the module makes the key before it takes
// ParamsLock for a new object (exports/GetPlugin.cpp), so that the object finds it kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypt/ICrypt.h"

constexpr size_t kDerivedKeySize = 32;
constexpr uint32_t kDerivationIterations = 600000;
constexpr char kDerivationSalt[] = "VEVAZErizir AES-256-GCM 1"; // 25 bytes, without the zero

// Writes the key of the password text in the key buffer `keyText` (kKeyBufferSize bytes: the
// text, then zeros) to `key`: the kept one when the text is the kept one's, else a new one,
// which is then kept. A negative status, after an error line, when it cannot be derived.
CryptStatus DerivedKeyOf(const unsigned char* keyText, unsigned char* key);
// Wipes the kept key and its text: the module is unloaded.
void ForgetDerivedKey();
