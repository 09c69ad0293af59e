// The process-wide trace word and the scanner of its textual form.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t TRACE_LOG_FILE = 0x01;    // write the log file
constexpr uint32_t TRACE_VERBOSE = 0x02;     // LogTrace lines and hex dumps
constexpr uint32_t TRACE_EQUAL_BYTES = 0x04; // with TRACE_VERBOSE: the equalBytes line
constexpr uint32_t TRACE_NO_CRYPT = 0x10;    // new plug-in objects use the pass-through engine
constexpr uint32_t TRACE_WIN_CRYPT = 0x20;   // new plug-in objects use the CryptoAPI engine

// Written only under LogLock, as one whole value; read anywhere without a lock.
extern std::atomic<uint32_t> TraceFlags;

// The engines that a new plug-in object may use.
enum class EngineChoice { Cng, CryptoApi, PassThrough };

// True when every bit of `bits` is set.
inline bool TraceHas(uint32_t bits) {
    return (TraceFlags.load(std::memory_order_relaxed) & bits) == bits;
}

// Reads a trace value as the wide scanf pattern "0x%x" does: a literal "0x", then blanks, an
// optional sign, an optional further 0x or 0X and hex digits up to the first other character.
// A number wider than 32 bits is refused. True when a number was read.
bool ScanTraceValue(const wchar_t* text, uint32_t* value);
