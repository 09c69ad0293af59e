// The one table of the engines. A row: ENGINE(class, trace bit, MessageTag), where the class
// names the engine and makes it (with its default constructor, in NewEngine), the trace bit
// chooses it for new plug-in objects (0: the default engine) and the tag, a 16-bit value sent
// low byte first, starts each of its messages (0: its messages are bare ciphertext). The rows
// are in the order of precedence: a new object uses the first engine whose bit is set in
// TraceFlags, and the default engine, the last row, when none is. This header needs nothing of
// the module's code, so that hosts, tests and benchmarks that only load the module use it too;
// tests/guest/CMakeLists.txt and fuzz/make_seeds.py read its rows as text, one to a line.
#pragma once

#include <cstdint>

#include "trace/TraceFlags.h"

#define VEVAZERIZIR_ENGINES(ENGINE)                                                                \
    ENGINE(NoCrypt, TRACE_NO_CRYPT, 0x17A3)                                                        \
    ENGINE(WinCrypt, TRACE_WIN_CRYPT, 0)                                                           \
    ENGINE(CNGWinCrypt, 0, 0x21A3)

#define VEVAZERIZIR_ENGINE_ID(type, bit, tag) type,
enum class CryptEngine { VEVAZERIZIR_ENGINES(VEVAZERIZIR_ENGINE_ID) };
#undef VEVAZERIZIR_ENGINE_ID

struct EngineRow {
    const char* name; // the engine's class
    uint32_t traceBit;
    uint16_t tag;
};

#define VEVAZERIZIR_ENGINE_ROW(type, bit, tag) {#type, bit, tag},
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
// search above ends at the default; the tags tell the tagged engines apart.
constexpr bool RowsAreSound() {
    uint32_t bits = 0;
    for (int i = 0; i < kCryptEngineCount; ++i) {
        uint32_t bit = kEngineRows[i].traceBit;
        bool last = i == kCryptEngineCount - 1;
        if (last != !bit || (bit & (bit - 1)) || (bits & bit))
            return false;
        bits |= bit;
        for (int j = 0; j < i; ++j)
            if (kEngineRows[i].tag && kEngineRows[i].tag == kEngineRows[j].tag)
                return false;
    }
    return true;
}
static_assert(RowsAreSound(), "one default engine, last; one bit and one tag per other engine");

class ICrypt;
// A new engine of the kind chosen; null without memory.
ICrypt* NewEngine(CryptEngine engine);
// The engine for a new object, as TraceFlags chooses it; loads the flags first if no log call
// has.
CryptEngine ChosenEngine();
