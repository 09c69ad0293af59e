// The trace log: one file per host process, "VEVAZErizir_<pid>.log", appended to, one line
// per call: "DD-MM-YYYY hh:mm:ss.mmm (T<thread>) <message>\r\n" in UTC. The log also owns the
// loading of the trace settings, which decide whether it is open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/System.h"
#include "trace/TraceFlags.h"

// The log's handle, and whether the settings are loaded: written under LogLock, read anywhere.
extern std::atomic<HANDLE> LogFile;
extern std::atomic<bool> TraceFlagsLoaded;

// Whether a LogTrace call may write a line now: the settings are still to be loaded, or the log
// is open and TRACE_VERBOSE set.
inline bool TraceLinesWanted() {
    return !TraceFlagsLoaded.load(std::memory_order_acquire) ||
           (LogFile.load(std::memory_order_relaxed) != INVALID_HANDLE_VALUE &&
            TraceHas(TRACE_VERBOSE));
}

// Failures: written whenever the log is open.
void LogError(const char* format, ...) VEVAZERIZIR_PRINTF(1, 2);
// Call tracing, values and dumps: written when the log is open and TRACE_VERBOSE is set. The
// test is made inline, so that a trace line costs a closed log a few loads (the buffer calls
// trace every message); WriteTraceLine loads the settings if need be and writes the line.
#define LogTrace(...) (TraceLinesWanted() ? WriteTraceLine(__VA_ARGS__) : void())
void WriteTraceLine(const char* format, ...) VEVAZERIZIR_PRINTF(1, 2);

// The one-time loading of the settings (VEVAZERIZIR_TRACE, read by trace/TraceFlags.h); opens
// the log when they ask for it. Every log call runs it first.
void LoadTraceFlags();
// Reads the variable again: closes the log if it was open, opens it if the new value asks.
void ReloadTraceFlags();

// Opens the log in the first folder that its patterns name; the log stays closed when the
// file can't be opened or its path does not fit. Called while the log is closed; it takes
// LogLock itself (its callers may hold it already).
void OpenLogFile();
// Closes the log if it is open.
void CloseLogFile();
bool LogFileIsOpen();

// A 32-bit code (a status or a last-error code) as the "0x%lx" of a log line wants it, on every
// platform: every failure code of the log is printed through it.
template <typename Code> unsigned long LogCode(Code code) {
    static_assert(sizeof(Code) == 4, "failure codes are 32 bits wide");
    return static_cast<unsigned long>(static_cast<uint32_t>(code));
}

constexpr size_t kLogLineSize = 1024; // a line, CR LF and terminator included

// Writes the line prefix for `time` and `threadId` at `line`; returns its length.
int FormatLinePrefix(char* line, size_t size, const SYSTEMTIME& time, DWORD threadId);
