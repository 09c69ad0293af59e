// The engines as the tests, the fuzz harnesses and the benchmarks name and choose them: the
// module's table (crypt/Engines.h) with the tests' own names beside each row. It needs nothing
// but the standard library and headers without code of the module's, so that programs without
// the test support (the guest hosts, the harnesses, the benchmarks) use it as it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "crypt/Engines.h"

namespace test {

struct EngineInfo {
    CryptEngine engine;  // its row in the module's table
    const char* name;    // in test names
    const char* label;   // in reports and benchmark names
    const char* vectors; // its engine in the vector tables of tests/vectors/
    bool encrypts;       // from the module's table: its messages hide the plain bytes
    bool authenticates;  // from the module's table: AES-256-GCM, refusing every forgery
    uint32_t bits;       // its trace bit, from the module's table
    uint16_t tag;        // its whole tag, from the module's table (low byte first); 0: none
};

// The tests' index of an engine is its place in the module's table.
enum EngineId {
    kPassThrough = static_cast<int>(CryptEngine::NoCrypt),
    kCryptoApi = static_cast<int>(CryptEngine::WinCrypt),
    kGcm = static_cast<int>(CryptEngine::CNGGcmCrypt),
    kCng = static_cast<int>(CryptEngine::CNGWinCrypt),
    kEngineCount = kCryptEngineCount
};

constexpr EngineInfo Names(CryptEngine engine, const char* name, const char* label,
                           const char* vectors) {
    const EngineRow& row = RowOf(engine);
    return {engine, name, label, vectors, row.encrypts, row.authenticates, row.traceBit, row.tag};
}

// In the module's order.
constexpr EngineInfo kEngines[] = {
    Names(CryptEngine::NoCrypt, "PassThrough", "PassThrough", "nocrypt"),
    Names(CryptEngine::WinCrypt, "CryptoApi", "CryptoAPI", "wincrypt"),
    Names(CryptEngine::CNGGcmCrypt, "Gcm", "GCM", "gcm"),
    Names(CryptEngine::CNGWinCrypt, "Cng", "CNG", "cng"),
};

constexpr bool InTheModulesOrder() {
    for (int i = 0; i < kEngineCount; ++i)
        if (kEngines[i].engine != static_cast<CryptEngine>(i))
            return false;
    return sizeof kEngines / sizeof kEngines[0] == kEngineCount;
}
static_assert(InTheModulesOrder(), "one row for each engine of crypt/Engines.h, in its order");

// The engine that the trace value `trace` chooses.
inline const EngineInfo& EngineOfTrace(uint32_t trace) {
    return kEngines[static_cast<int>(EngineForFlags(trace))];
}

// The trace value ("0x21") that chooses `engine`, with the other trace bits `flags` (log,
// verbose lines). "0x0" rather than no variable: an unset variable keeps the flags in force.
inline std::string Trace(const EngineInfo& engine, uint32_t flags = 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(engine.bits | flags));
    return text;
}

// The size of `engine`'s message for `plain` bytes: its tag, then the plain bytes, or for the
// CBC engines the padded ciphertext, or for an engine that authenticates the nonce, as many
// ciphertext bytes and the GCM tag.
inline long MessageSize(const EngineInfo& engine, long plain) {
    long body = engine.authenticates ? 12 + plain + 16
                : engine.encrypts    ? (plain / 16 + 1) * 16
                                     : plain;
    return (engine.tag ? 2 : 0) + body;
}

} // namespace test
