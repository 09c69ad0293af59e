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
// windows.h first: the others build on its types.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>
#define VEVAZERIZIR_API extern "C"
// The C99 formats of mingw-w64's own printf (__USE_MINGW_ANSI_STDIO); clang checks them as
// printf's.
#if defined(__clang__)
#define VEVAZERIZIR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VEVAZERIZIR_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#endif
#else
#include "platform/posix/WinTypes.h"
#define VEVAZERIZIR_API extern "C" __attribute__((visibility("default")))
#define VEVAZERIZIR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

// The system's code (built with VEVAZERIZIR_CALL_TABLE) calls the operating system through the
// table: each call keeps its Windows name and goes to the entry's current function. A host that
// includes this header calls the functions directly, and so does the POSIX layer, which defines
// them (VEVAZERIZIR_PLATFORM_LAYER).
#include "platform/SystemCalls.h"
#if defined(VEVAZERIZIR_CALL_TABLE) && !defined(VEVAZERIZIR_PLATFORM_LAYER)
#define GetLastError(...) VZ_SYSTEM_CALL(GetLastError)(__VA_ARGS__)
#define SetLastError(...) VZ_SYSTEM_CALL(SetLastError)(__VA_ARGS__)
#define InitializeCriticalSection(...) VZ_SYSTEM_CALL(InitializeCriticalSection)(__VA_ARGS__)
#define EnterCriticalSection(...) VZ_SYSTEM_CALL(EnterCriticalSection)(__VA_ARGS__)
#define LeaveCriticalSection(...) VZ_SYSTEM_CALL(LeaveCriticalSection)(__VA_ARGS__)
#define DeleteCriticalSection(...) VZ_SYSTEM_CALL(DeleteCriticalSection)(__VA_ARGS__)
#define TlsAlloc(...) VZ_SYSTEM_CALL(TlsAlloc)(__VA_ARGS__)
#define TlsGetValue(...) VZ_SYSTEM_CALL(TlsGetValue)(__VA_ARGS__)
#define TlsSetValue(...) VZ_SYSTEM_CALL(TlsSetValue)(__VA_ARGS__)
#define TlsFree(...) VZ_SYSTEM_CALL(TlsFree)(__VA_ARGS__)
#define GetEnvironmentVariableW(...) VZ_SYSTEM_CALL(GetEnvironmentVariableW)(__VA_ARGS__)
#define ExpandEnvironmentStringsW(...) VZ_SYSTEM_CALL(ExpandEnvironmentStringsW)(__VA_ARGS__)
#define CreateFileW(...) VZ_SYSTEM_CALL(CreateFileW)(__VA_ARGS__)
#define SetFilePointer(...) VZ_SYSTEM_CALL(SetFilePointer)(__VA_ARGS__)
#define WriteFile(...) VZ_SYSTEM_CALL(WriteFile)(__VA_ARGS__)
#define CloseHandle(...) VZ_SYSTEM_CALL(CloseHandle)(__VA_ARGS__)
#define GetSystemTime(...) VZ_SYSTEM_CALL(GetSystemTime)(__VA_ARGS__)
#define GetCurrentThreadId(...) VZ_SYSTEM_CALL(GetCurrentThreadId)(__VA_ARGS__)
#define GetCurrentProcessId(...) VZ_SYSTEM_CALL(GetCurrentProcessId)(__VA_ARGS__)
#define GetProcessHeap(...) VZ_SYSTEM_CALL(GetProcessHeap)(__VA_ARGS__)
#define HeapAlloc(...) VZ_SYSTEM_CALL(HeapAlloc)(__VA_ARGS__)
#define HeapFree(...) VZ_SYSTEM_CALL(HeapFree)(__VA_ARGS__)
#define BCryptOpenAlgorithmProvider(...) VZ_SYSTEM_CALL(BCryptOpenAlgorithmProvider)(__VA_ARGS__)
#define BCryptCloseAlgorithmProvider(...) VZ_SYSTEM_CALL(BCryptCloseAlgorithmProvider)(__VA_ARGS__)
#define BCryptImportKey(...) VZ_SYSTEM_CALL(BCryptImportKey)(__VA_ARGS__)
#define BCryptGetProperty(...) VZ_SYSTEM_CALL(BCryptGetProperty)(__VA_ARGS__)
#define BCryptEncrypt(...) VZ_SYSTEM_CALL(BCryptEncrypt)(__VA_ARGS__)
#define BCryptDecrypt(...) VZ_SYSTEM_CALL(BCryptDecrypt)(__VA_ARGS__)
#define BCryptDestroyKey(...) VZ_SYSTEM_CALL(BCryptDestroyKey)(__VA_ARGS__)
#define CryptAcquireContextW(...) VZ_SYSTEM_CALL(CryptAcquireContextW)(__VA_ARGS__)
#define CryptReleaseContext(...) VZ_SYSTEM_CALL(CryptReleaseContext)(__VA_ARGS__)
#define CryptCreateHash(...) VZ_SYSTEM_CALL(CryptCreateHash)(__VA_ARGS__)
#define CryptHashData(...) VZ_SYSTEM_CALL(CryptHashData)(__VA_ARGS__)
#define CryptDestroyHash(...) VZ_SYSTEM_CALL(CryptDestroyHash)(__VA_ARGS__)
#define CryptDeriveKey(...) VZ_SYSTEM_CALL(CryptDeriveKey)(__VA_ARGS__)
#define CryptGetKeyParam(...) VZ_SYSTEM_CALL(CryptGetKeyParam)(__VA_ARGS__)
#define CryptSetKeyParam(...) VZ_SYSTEM_CALL(CryptSetKeyParam)(__VA_ARGS__)
#define CryptDuplicateKey(...) VZ_SYSTEM_CALL(CryptDuplicateKey)(__VA_ARGS__)
#define CryptEncrypt(...) VZ_SYSTEM_CALL(CryptEncrypt)(__VA_ARGS__)
#define CryptDecrypt(...) VZ_SYSTEM_CALL(CryptDecrypt)(__VA_ARGS__)
#define CryptDestroyKey(...) VZ_SYSTEM_CALL(CryptDestroyKey)(__VA_ARGS__)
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

// The module's objects live on the process heap and are made with a plain `new`, which gives
// null when there is no memory. libstdc++'s nothrow `new` throws and catches a bad_alloc inside,
// and a throw needs thread-local storage that a host's thread may not be able to get.
struct HeapAllocated {
    static void* operator new(size_t size) noexcept { return HeapAlloc(GetProcessHeap(), 0, size); }
    static void operator delete(void* memory) noexcept {
        if (memory)
            HeapFree(GetProcessHeap(), 0, memory);
    }
};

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
