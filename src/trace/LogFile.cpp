#include "trace/LogFile.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/KeepLastError.h"
#include "platform/SystemCalls.h"
#include "trace/Locks.h"
#include "trace/LogPath.h"
#include "trace/TraceFlags.h"

std::atomic<HANDLE> LogFile{INVALID_HANDLE_VALUE}; // process-wide: written under LogLock
std::atomic<bool> TraceFlagsLoaded{false};         // process-wide: written under LogLock

namespace {

bool LastLineCut = false; // process-wide: under LogLock; a write ended inside a line

// Formats and writes one line. A message too long for the line is cut so that the line, CR LF
// included, still fits. After a write that ended inside a line, the next one begins with CR LF,
// so that only the cut line is damaged.
void WriteLogLine(const char* format, va_list args) {
    platform::KeepLastError keep;
    ScopedLock lock(LogLock);
    HANDLE file = LogFile.load(std::memory_order_relaxed);
    if (file == INVALID_HANDLE_VALUE)
        return;
    char buffer[2 + kLogLineSize] = {'\r', '\n'};
    char* line = buffer + 2;
    SYSTEMTIME now;
    sys::GetSystemTime(&now);
    size_t length =
        static_cast<size_t>(FormatLinePrefix(line, kLogLineSize, now, sys::GetCurrentThreadId()));
    size_t room = kLogLineSize - 2 - length; // keeps room for CR LF
    int written = std::vsnprintf(line + length, room, format, args);
    if (written > 0)
        length += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
    line[length++] = '\r';
    line[length++] = '\n';
    const char* start = LastLineCut ? buffer : line;
    DWORD size = static_cast<DWORD>(length + (LastLineCut ? 2 : 0));
    DWORD done = 0;
    LastLineCut = !sys::WriteFile(file, start, size, &done, nullptr) || done != size;
}

} // namespace

int FormatLinePrefix(char* line, size_t size, const SYSTEMTIME& time, DWORD threadId) {
    int n = std::snprintf(line, size, "%02d-%02d-%d %02d:%02d:%02d.%03d (T%d) ", time.wDay,
                          time.wMonth, time.wYear, time.wHour, time.wMinute, time.wSecond,
                          time.wMilliseconds, static_cast<int>(threadId));
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1);
}

void LogError(const char* format, ...) {
    LoadTraceFlags();
    if (LogFile.load(std::memory_order_relaxed) == INVALID_HANDLE_VALUE)
        return;
    va_list args;
    va_start(args, format);
    WriteLogLine(format, args);
    va_end(args);
}

void WriteTraceLine(const char* format, ...) {
    LoadTraceFlags();
    if (!TraceLinesWanted())
        return;
    va_list args;
    va_start(args, format);
    WriteLogLine(format, args);
    va_end(args);
}

void LoadTraceFlags() {
    if (TraceFlagsLoaded.load(std::memory_order_acquire))
        return;
    platform::KeepLastError keep;
    ScopedLock lock(LogLock);
    if (TraceFlagsLoaded.load(std::memory_order_relaxed))
        return;
    if (ReadTraceVariable(sys::GetEnvironmentVariableW) && TraceHas(TRACE_LOG_FILE))
        OpenLogFile();
    TraceFlagsLoaded.store(true, std::memory_order_release);
}

void ReloadTraceFlags() {
    ScopedLock lock(LogLock);
    if (TraceHas(TRACE_LOG_FILE) && LogFileIsOpen())
        CloseLogFile();
    if (ReadTraceVariable(sys::GetEnvironmentVariableW) && TraceHas(TRACE_LOG_FILE) &&
        !LogFileIsOpen())
        OpenLogFile();
}

void OpenLogFile() {
    ScopedLock lock(LogLock);
    const LogFileCalls calls = {sys::ExpandEnvironmentStringsW, sys::CreateFileW};
    LogPlace place;
    if (FindLogPlace(calls, sys::GetCurrentProcessId(), &place) != LogPathResult::Made)
        return;
    HANDLE file = OpenLogAt(calls, place.path);
    if (file != INVALID_HANDLE_VALUE)
        sys::SetFilePointer(file, 0, nullptr, FILE_END);
    LogFile.store(file, std::memory_order_relaxed);
}

void CloseLogFile() {
    ScopedLock lock(LogLock);
    HANDLE file = LogFile.load(std::memory_order_relaxed);
    if (file != INVALID_HANDLE_VALUE) {
        LogFile.store(INVALID_HANDLE_VALUE, std::memory_order_relaxed);
        sys::CloseHandle(file);
    }
}

bool LogFileIsOpen() {
    return LogFile.load(std::memory_order_relaxed) != INVALID_HANDLE_VALUE;
}
