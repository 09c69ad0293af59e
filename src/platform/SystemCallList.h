// The one list of the operating-system calls that the module makes, with their Windows
// signatures, by the DLL that has them on Windows. It is the source of the table and the `sys::`
// names (platform/SystemCalls.h), of the POSIX layer's declarations (posix/WinTypes.h), of the
// Windows module's allowed imports (tests/module/windows/check_imports.cmake) and of the check that
// every call that can fail has a failing stand-in (tests/support/Faults.cpp).
//
// CALL(result, name, (parameters)) is a call that can fail; CANNOT_FAIL(...) one that cannot,
// so tests have nothing to make fail. A new call goes here, into src/platform/posix/ and, when
// it can fail, into tests/support/Faults.cpp. The types are those of platform/System.h; this
// file needs none of them until a list is expanded.
#pragma once

// One call per row, in the layout that check_imports.cmake reads.
// clang-format off
#define VZ_KERNEL32_CALLS(CALL, CANNOT_FAIL)                                                       \
    CANNOT_FAIL(DWORD, GetLastError, ())                                                           \
    CANNOT_FAIL(void, SetLastError, (DWORD code))                                                  \
    CANNOT_FAIL(void, InitializeCriticalSection, (CRITICAL_SECTION* section))                      \
    CANNOT_FAIL(void, EnterCriticalSection, (CRITICAL_SECTION* section))                           \
    CANNOT_FAIL(BOOL, TryEnterCriticalSection, (CRITICAL_SECTION* section))                        \
    CANNOT_FAIL(void, LeaveCriticalSection, (CRITICAL_SECTION* section))                           \
    CANNOT_FAIL(void, DeleteCriticalSection, (CRITICAL_SECTION* section))                          \
    CANNOT_FAIL(void, InitializeConditionVariable, (CONDITION_VARIABLE* variable))                 \
    CALL(BOOL, SleepConditionVariableCS,                                                           \
         (CONDITION_VARIABLE* variable, CRITICAL_SECTION* section, DWORD milliseconds))            \
    CANNOT_FAIL(void, WakeAllConditionVariable, (CONDITION_VARIABLE* variable))                    \
    CALL(DWORD, TlsAlloc, ())                                                                      \
    CALL(void*, TlsGetValue, (DWORD index))                                                        \
    CALL(BOOL, TlsSetValue, (DWORD index, void* value))                                            \
    CALL(BOOL, TlsFree, (DWORD index))                                                             \
    CALL(DWORD, GetEnvironmentVariableW, (LPCWSTR name, LPWSTR buffer, DWORD size))                \
    CALL(DWORD, ExpandEnvironmentStringsW, (LPCWSTR source, LPWSTR destination, DWORD size))       \
    CALL(HANDLE, CreateFileW,                                                                      \
         (LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,             \
          DWORD disposition, DWORD attributes, HANDLE templateFile))                               \
    CALL(DWORD, SetFilePointer, (HANDLE file, LONG distance, LONG* distanceHigh, DWORD method))    \
    CALL(BOOL, WriteFile,                                                                          \
         (HANDLE file, const void* data, DWORD size, DWORD* written, LPOVERLAPPED overlapped))     \
    CALL(BOOL, CloseHandle, (HANDLE object))                                                       \
    CANNOT_FAIL(void, GetSystemTime, (SYSTEMTIME* time))                                           \
    CANNOT_FAIL(DWORD, GetCurrentThreadId, ())                                                     \
    CANNOT_FAIL(BOOL, QueryPerformanceCounter, (LARGE_INTEGER* counter))                           \
    CANNOT_FAIL(BOOL, QueryPerformanceFrequency, (LARGE_INTEGER* frequency))                       \
    CANNOT_FAIL(DWORD, GetCurrentProcessId, ())                                                    \
    CANNOT_FAIL(HANDLE, GetProcessHeap, ())                                                        \
    CALL(void*, HeapAlloc, (HANDLE heap, DWORD flags, size_t size))                                \
    CALL(BOOL, HeapFree, (HANDLE heap, DWORD flags, void* memory))

#define VZ_BCRYPT_CALLS(CALL, CANNOT_FAIL)                                                         \
    CALL(NTSTATUS, BCryptOpenAlgorithmProvider,                                                    \
         (BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId, LPCWSTR implementation, ULONG flags))       \
    CALL(NTSTATUS, BCryptCloseAlgorithmProvider, (BCRYPT_ALG_HANDLE algorithm, ULONG flags))       \
    CALL(NTSTATUS, BCryptImportKey,                                                                \
         (BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,              \
          BCRYPT_KEY_HANDLE* key, PUCHAR keyObject, ULONG keyObjectSize, PUCHAR input,             \
          ULONG inputSize, ULONG flags))                                                           \
    CALL(NTSTATUS, BCryptGetProperty,                                                              \
         (BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputSize,                 \
          ULONG* resultSize, ULONG flags))                                                         \
    CALL(NTSTATUS, BCryptSetProperty,                                                              \
         (BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input, ULONG inputSize, ULONG flags))     \
    CALL(NTSTATUS, BCryptEncrypt,                                                                  \
         (BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo, PUCHAR iv,      \
          ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags))              \
    CALL(NTSTATUS, BCryptDecrypt,                                                                  \
         (BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo, PUCHAR iv,      \
          ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags))              \
    CALL(NTSTATUS, BCryptDestroyKey, (BCRYPT_KEY_HANDLE key))                                      \
    CALL(NTSTATUS, BCryptDeriveKeyPBKDF2,                                                          \
         (BCRYPT_ALG_HANDLE prf, PUCHAR password, ULONG passwordSize, PUCHAR salt, ULONG saltSize, \
          ULONGLONG iterations, PUCHAR derivedKey, ULONG derivedKeySize, ULONG flags))             \
    CALL(NTSTATUS, BCryptGenRandom,                                                                \
         (BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size, ULONG flags))

#define VZ_ADVAPI32_CALLS(CALL, CANNOT_FAIL)                                                       \
    CALL(                                                                                          \
        BOOL, CryptAcquireContextW,                                                                \
        (HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD type, DWORD flags))  \
    CALL(BOOL, CryptReleaseContext, (HCRYPTPROV provider, DWORD flags))                            \
    CALL(BOOL, CryptCreateHash,                                                                    \
         (HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash))    \
    CALL(BOOL, CryptHashData, (HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags))        \
    CALL(BOOL, CryptDestroyHash, (HCRYPTHASH hash))                                                \
    CALL(BOOL, CryptDeriveKey,                                                                     \
         (HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key))    \
    CALL(BOOL, CryptGetKeyParam,                                                                   \
         (HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, DWORD flags))                       \
    CALL(BOOL, CryptSetKeyParam, (HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags))      \
    CALL(BOOL, CryptDuplicateKey,                                                                  \
         (HCRYPTKEY key, DWORD* reserved, DWORD flags, HCRYPTKEY* duplicate))                      \
    CALL(BOOL, CryptEncrypt,                                                                       \
         (HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size,        \
          DWORD bufferSize))                                                                       \
    CALL(BOOL, CryptDecrypt,                                                                       \
         (HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size))       \
    CALL(BOOL, CryptDestroyKey, (HCRYPTKEY key))
// clang-format on

// Every call of the three lists.
#define VZ_SYSTEM_CALLS(CALL, CANNOT_FAIL)                                                         \
    VZ_KERNEL32_CALLS(CALL, CANNOT_FAIL)                                                           \
    VZ_BCRYPT_CALLS(CALL, CANNOT_FAIL)                                                             \
    VZ_ADVAPI32_CALLS(CALL, CANNOT_FAIL)
