#include "LogFile.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "Locks.h"
#include "TraceFlags.h"

namespace {

std::atomic<HANDLE> LogFile{INVALID_HANDLE_VALUE};

constexpr size_t kPathUnits = 260; // the log path, terminator included

// Formats and writes one line. A message too long for the line is cut so that the line, CR LF
// included, still fits.
void WriteLogLine(const char* format, va_list args) {
    KeepLastError keep;
    {
        ScopedLock lock(LogLock);
        HANDLE file = LogFile.load(std::memory_order_relaxed);
        if (file != INVALID_HANDLE_VALUE) {
            char line[kLogLineSize];
            SYSTEMTIME now;
            GetSystemTime(&now);
            size_t length =
                static_cast<size_t>(FormatLinePrefix(line, sizeof line, now, GetCurrentThreadId()));
            size_t room = sizeof line - 2 - length; // keeps room for CR LF
            int written = std::vsnprintf(line + length, room, format, args);
            if (written > 0)
                length +=
                    static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
            line[length++] = '\r';
            line[length++] = '\n';
            DWORD done;
            WriteFile(file, line, static_cast<DWORD>(length), &done, nullptr);
        }
    }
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

void LogTrace(const char* format, ...) {
    LoadTraceFlags();
    if (LogFile.load(std::memory_order_relaxed) == INVALID_HANDLE_VALUE || !TraceHas(TRACE_VERBOSE))
        return;
    va_list args;
    va_start(args, format);
    WriteLogLine(format, args);
    va_end(args);
}

void OpenLogFile() {
    ScopedLock lock(LogLock);
    wchar_t pattern[kPathUnits];
    wchar_t path[kPathUnits];
    path[0] = L'\0';
    for (int i = 0; i < platform::kLogFolderPatternCount; ++i) {
        int n = std::swprintf(
            pattern, kPathUnits, L"%ls%lcVEVAZErizir_%d.log", platform::kLogFolderPatterns[i],
            static_cast<wint_t>(platform::kPathSeparator), static_cast<int>(GetCurrentProcessId()));
        DWORD needed = n < 0 ? 0 : ExpandEnvironmentStringsW(pattern, path, kPathUnits);
        if (needed == 0 || needed > kPathUnits)
            return; // a path that does not fit is never shortened: the log stays closed
        if (path[0] != L'%')
            break;
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        SetFilePointer(file, 0, nullptr, FILE_END);
    LogFile.store(file, std::memory_order_relaxed);
}

void CloseLogFile() {
    ScopedLock lock(LogLock);
    HANDLE file = LogFile.load(std::memory_order_relaxed);
    if (file != INVALID_HANDLE_VALUE) {
        LogFile.store(INVALID_HANDLE_VALUE, std::memory_order_relaxed);
        CloseHandle(file);
    }
}

bool LogFileIsOpen() {
    return LogFile.load(std::memory_order_relaxed) != INVALID_HANDLE_VALUE;
}
