// The one door to the operating system. Everything above src/platform/ includes this header and
// never <windows.h> directly. On Windows it brings in the real declarations; elsewhere it
// declares the small subset of Windows services that the module uses, which src/platform/posix/
// implements over pthreads, POSIX files and OpenSSL.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#define VEVAZERIZIR_API extern "C"
#define VEVAZERIZIR_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#include "posix/WinTypes.h"
#define VEVAZERIZIR_API extern "C" __attribute__((visibility("default")))
#define VEVAZERIZIR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

// The system's answers to the platform's module events. The platform's load glue (DllMain on
// Windows, the library constructor and a thread key on POSIX) calls them; the system above the
// platform layer defines them.
namespace module {
// The module is loaded: before any export can run.
void Loaded();
// The module is unloaded: by FreeLibrary or dlclose (`processExit` false), or because the
// process ends (true), when other threads may still be inside the module or have been ended.
void Unloaded(bool processExit);
// A thread ends; its thread-local values are still readable.
void ThreadEnded();
} // namespace module

namespace platform {

// Keeps the caller's last-error code across a scope, so that logging a failure never changes the
// code that the failing call left (opening and writing the log set their own).
class KeepLastError {
public:
    KeepLastError() : code_(GetLastError()) {}
    ~KeepLastError() { SetLastError(code_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    DWORD code_;
};

// Folder patterns tried in turn for the log file; the first whose expansion no longer starts
// with '%' is used. On Windows: KVL_LOG, then TEMP. Elsewhere TMPDIR and /tmp follow.
extern const wchar_t* const kLogFolderPatterns[];
extern const int kLogFolderPatternCount;
extern const wchar_t kPathSeparator;

} // namespace platform
