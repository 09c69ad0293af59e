// The process-wide trace word, the scanner of its textual form and the reading of
// VEVAZERIZIR_TRACE into it.
#pragma once

#include <atomic>
#include <cstdint>

#include "VEVAZErizir.h"

// The bits as the host's header gives them to hosts and administrators.
constexpr uint32_t TRACE_LOG_FILE = VEVAZERIZIR_TRACE_LOG_FILE; // write the log file
constexpr uint32_t TRACE_VERBOSE = VEVAZERIZIR_TRACE_VERBOSE;   // LogTrace lines and hex dumps
constexpr uint32_t TRACE_EQUAL_BYTES = VEVAZERIZIR_TRACE_EQUAL_BYTES; // with TRACE_VERBOSE: the
                                                                      // equalBytes line
constexpr uint32_t TRACE_NO_CRYPT = VEVAZERIZIR_TRACE_NO_CRYPT;       // the pass-through engine
constexpr uint32_t TRACE_WIN_CRYPT = VEVAZERIZIR_TRACE_WIN_CRYPT;     // the CryptoAPI engine
constexpr uint32_t TRACE_GCM_CRYPT = VEVAZERIZIR_TRACE_GCM_CRYPT;     // the AES-256-GCM engine

// The most wide characters of VEVAZERIZIR_TRACE that are read, its terminator included: a
// longer value is no trace value.
constexpr uint32_t kTraceValueUnits = 100;

// Written only under LogLock, as one whole value; read anywhere without a lock.
extern std::atomic<uint32_t> TraceFlags;

// True when every bit of `bits` is set.
inline bool TraceHas(uint32_t bits) {
    return (TraceFlags.load(std::memory_order_relaxed) & bits) == bits;
}

// Why a text is not a trace value.
enum class TraceRefusal {
    None,
    NoPrefix, // it does not begin with "0x"
    NoNumber, // no hex digit follows
    TooWide,  // the number is wider than 32 bits
};

// Reads a trace value as the wide scanf pattern "0x%x" does: a literal "0x", then blanks, an
// optional sign, an optional further 0x or 0X and hex digits up to the first other character.
// A number wider than 32 bits is refused. True when a number was read; otherwise `refusal`, if
// given, says why not.
bool ScanTraceValue(const wchar_t* text, uint32_t* value, TraceRefusal* refusal = nullptr);

// Reads VEVAZERIZIR_TRACE into TraceFlags through `read`, the system's GetEnvironmentVariableW
// (the module passes its own system call, so that this header needs none of the system's
// types); the caller holds LogLock. A value that is missing, does not fit the buffer or is not
// accepted by the scanner leaves TraceFlags as it was. True when a value was read. Defined in
// TraceFlags.cpp for that call's type alone.
template <typename GetVariable> bool ReadTraceVariable(GetVariable read);
