// The three engines as the tests, the fuzz harnesses and the benchmarks name and choose them.
// It needs nothing but the standard library and the trace values that dsmhost uses too, so that
// programs without the test support (the guest hosts, the harnesses, the benchmarks) use it as
// it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "loader/TraceValues.h"

namespace test {

using host::kTraceNoCrypt;
using host::kTraceWinCrypt;

struct EngineInfo {
    const char* name;    // in test names
    const char* label;   // in reports and benchmark names
    uint32_t bits;       // its trace bits
    uint8_t tag;         // the byte behind 0xA3 at the start of its messages; 0: no tag
    const char* vectors; // its engine in tests/vectors/engine_messages.txt
};

enum EngineId { kCng, kCryptoApi, kPassThrough, kEngineCount };

constexpr EngineInfo kEngines[kEngineCount] = {
    {"Cng", "CNG", 0, 0x21, "cng"},
    {"CryptoApi", "CryptoAPI", kTraceWinCrypt, 0, "wincrypt"},
    {"PassThrough", "PassThrough", kTraceNoCrypt, 0x17, "nocrypt"},
};

// The engine that the trace value `trace` chooses.
inline const EngineInfo& EngineOfTrace(uint32_t trace) {
    if (trace & kTraceNoCrypt)
        return kEngines[kPassThrough];
    return kEngines[trace & kTraceWinCrypt ? kCryptoApi : kCng];
}

// The trace value ("0x21") that chooses `engine`, with the other trace bits `flags` (log,
// verbose lines). "0x0" rather than no variable: an unset variable keeps the flags in force.
inline std::string Trace(const EngineInfo& engine, uint32_t flags = 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(engine.bits | flags));
    return text;
}

// The size of `engine`'s message for `plain` bytes: its tag, then the plain bytes, or for the
// AES engines the padded ciphertext.
inline long MessageSize(const EngineInfo& engine, long plain) {
    long body = engine.bits & kTraceNoCrypt ? plain : (plain / 16 + 1) * 16;
    return (engine.tag ? 2 : 0) + body;
}

} // namespace test
