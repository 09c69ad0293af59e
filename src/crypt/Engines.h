// The one table of the engines. A row: ENGINE(class, trace bit, MessageTag, encrypts,
// authenticates), where the class names the engine and makes it (with its default constructor,
// in NewEngine: crypt/EngineMaker.h), the trace bit chooses it for new plug-in objects (0: the
// default engine), the tag, a 16-bit value sent low byte first, starts each of its messages (0:
// its messages are bare ciphertext), `encrypts` says whether its messages hide the plain bytes
// and `authenticates` whether it refuses every message that its key did not make, as it was made
// (changed, cut, of another engine or key, replayed). An engine that authenticates takes its
// key from the whole password through the derivation of crypt/DerivedKey.h, which the module
// runs before it makes the object. The rows are in the order of precedence: a new object uses
// the first engine whose bit is set in TraceFlags, and the default engine, the last row, when
// none is. This header needs nothing of the module's code, so that hosts, tests and benchmarks
// that only load the module use it too; tests/guest/CMakeLists.txt and fuzz/make_seeds.py read
// its rows as text, one to a line.
#pragma once

#include <cstdint>

#include "trace/TraceFlags.h"

#define VEVAZERIZIR_ENGINES(ENGINE)                                                                \
    ENGINE(NoCrypt, TRACE_NO_CRYPT, 0x17A3, false, false)                                          \
    ENGINE(WinCrypt, TRACE_WIN_CRYPT, 0, true, false)                                              \
    ENGINE(CNGGcmCrypt, TRACE_GCM_CRYPT, 0x47A3, true, true)                                       \
    ENGINE(CNGWinCrypt, 0, 0x21A3, true, false)

#define VEVAZERIZIR_ENGINE_ID(type, bit, tag, encrypts, authenticates) type,
enum class CryptEngine { VEVAZERIZIR_ENGINES(VEVAZERIZIR_ENGINE_ID) };
#undef VEVAZERIZIR_ENGINE_ID

struct EngineRow {
    const char* name; // the engine's class
    uint32_t traceBit;
    uint16_t tag;
    bool encrypts;
    bool authenticates;
};

#define VEVAZERIZIR_ENGINE_ROW(type, bit, tag, encrypts, authenticates)                            \
    {#type, bit, tag, encrypts, authenticates},
constexpr EngineRow kEngineRows[] = {VEVAZERIZIR_ENGINES(VEVAZERIZIR_ENGINE_ROW)};
#undef VEVAZERIZIR_ENGINE_ROW

constexpr int kCryptEngineCount = static_cast<int>(sizeof kEngineRows / sizeof kEngineRows[0]);
constexpr int kTagSize = 2;

constexpr const EngineRow& RowOf(CryptEngine engine) {
    return kEngineRows[static_cast<int>(engine)];
}

// The engine that the trace word `flags` chooses.
constexpr CryptEngine EngineForFlags(uint32_t flags) {
    int i = 0;
    while (kEngineRows[i].traceBit && !(flags & kEngineRows[i].traceBit))
        ++i;
    return static_cast<CryptEngine>(i);
}

// Every engine but the last has a bit of its own, so that each one can be chosen and the
// search above ends at the default; the tags tell the tagged engines apart; an engine that
// authenticates encrypts too, and has a tag, which its messages authenticate.
constexpr bool RowsAreSound() {
    uint32_t bits = 0;
    for (int i = 0; i < kCryptEngineCount; ++i) {
        const EngineRow& row = kEngineRows[i];
        bool last = i == kCryptEngineCount - 1;
        if (last != !row.traceBit || (row.traceBit & (row.traceBit - 1)) || (bits & row.traceBit))
            return false;
        bits |= row.traceBit;
        if (row.authenticates && (!row.encrypts || !row.tag))
            return false;
        for (int j = 0; j < i; ++j)
            if (row.tag && row.tag == kEngineRows[j].tag)
                return false;
    }
    return true;
}
static_assert(RowsAreSound(),
              "one default engine, last; one bit per other engine; no tag twice; an engine that "
              "authenticates encrypts and has a tag");
