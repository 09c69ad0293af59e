// Declarations of the Windows services that the module uses, for POSIX systems.
// Only this subset exists; each function behaves as the module expects of its Windows
// namesake, and src/platform/posix/*.cpp implement them. Names and values follow the Windows
// API so that the code above the platform layer reads the same on both systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

// Basic types.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int32_t NTSTATUS;
typedef unsigned short WORD;
typedef uintptr_t ULONG_PTR;
typedef void* HANDLE;
typedef wchar_t WCHAR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef unsigned int ALG_ID;

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Last-error codes used by the module and by this layer.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_NO_SYSTEM_RESOURCES 1450u

DWORD GetLastError();
void SetLastError(DWORD code);

// Critical sections: recursive locks.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// A hint to the processor inside a spin-wait loop, as the Windows macro.
inline void YieldProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

// Condition variables over critical sections. Like Windows', they need no deletion; the only
// wait is one without a time limit.
#define INFINITE 0xFFFFFFFFu
struct CONDITION_VARIABLE {
    pthread_cond_t cond;
};
void InitializeConditionVariable(CONDITION_VARIABLE* variable);
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* variable, CRITICAL_SECTION* section,
                              DWORD milliseconds);
void WakeAllConditionVariable(CONDITION_VARIABLE* variable);

// Thread-local storage slots.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
DWORD TlsAlloc();
void* TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, void* value);
BOOL TlsFree(DWORD index);

// Environment. Values and names are converted between UTF-8 and wchar_t; a value that is not
// UTF-8 makes the call fail with ERROR_NO_UNICODE_TRANSLATION.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// Files. Paths are UTF-8 on disk.
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD attributes, HANDLE templateFile);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE object);

// Time and ids.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
void GetSystemTime(SYSTEMTIME* time);
// A monotonic clock: nanoseconds on this layer, so its frequency is 10^9.
union LARGE_INTEGER {
    int64_t QuadPart;
};
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Memory.
#define HEAP_ZERO_MEMORY 0x00000008u
HANDLE GetProcessHeap();
void* HeapAlloc(HANDLE heap, DWORD flags, size_t size);
BOOL HeapFree(HANDLE heap, DWORD flags, void* memory);
void SecureZeroMemory(void* memory, size_t size);

// CNG cipher functions.
typedef void* BCRYPT_HANDLE;
typedef void* BCRYPT_ALG_HANDLE;
typedef void* BCRYPT_KEY_HANDLE;
struct BCRYPT_KEY_DATA_BLOB_HEADER {
    ULONG dwMagic;
    ULONG dwVersion;
    ULONG cbKeyData;
};
#define BCRYPT_KEY_DATA_BLOB_MAGIC 0x4d42444bu
#define BCRYPT_KEY_DATA_BLOB_VERSION1 1u
#define BCRYPT_AES_ALGORITHM L"AES"
#define BCRYPT_KEY_DATA_BLOB L"KeyDataBlob"
#define BCRYPT_KEY_LENGTH L"KeyLength"
#define BCRYPT_BLOCK_LENGTH L"BlockLength"
#define BCRYPT_BLOCK_PADDING 0x00000001u
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId,
                                     LPCWSTR implementation, ULONG flags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);
NTSTATUS BCryptImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,
                         BCRYPT_KEY_HANDLE* key, PUCHAR keyObject, ULONG keyObjectSize,
                         PUCHAR input, ULONG inputSize, ULONG flags);
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputSize,
                           ULONG* resultSize, ULONG flags);
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result,
                       ULONG flags);
NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result,
                       ULONG flags);
NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key);

// CryptoAPI.
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
#define MS_ENH_RSA_AES_PROV_W L"Microsoft Enhanced RSA and AES Cryptographic Provider"
#define PROV_RSA_AES 24u
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CALG_SHA_256 0x0000800Cu
#define CALG_AES_256 0x00006610u
#define KP_IV 1u
#define KP_BLOCKLEN 8u
#define NTE_BAD_UID ((LONG)0x80090001)
#define NTE_BAD_HASH ((LONG)0x80090002)
#define NTE_BAD_KEY ((LONG)0x80090003)
#define NTE_BAD_DATA ((LONG)0x80090005)
#define NTE_BAD_ALGID ((LONG)0x80090008)
#define NTE_BAD_FLAGS ((LONG)0x80090009)
#define NTE_BAD_TYPE ((LONG)0x8009000A)
#define NTE_BAD_HASH_STATE ((LONG)0x8009000C)
#define NTE_NO_MEMORY ((LONG)0x8009000E)
#define NTE_BAD_KEYSET ((LONG)0x80090016)
#define NTE_KEYSET_NOT_DEF ((LONG)0x80090019)
#define NTE_FAIL ((LONG)0x80090020)
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD type,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags,
                    HCRYPTKEY* key);
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, DWORD flags);
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
BOOL CryptDuplicateKey(HCRYPTKEY key, DWORD* reserved, DWORD flags, HCRYPTKEY* duplicate);
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size,
                  DWORD bufferSize);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size);
BOOL CryptDestroyKey(HCRYPTKEY key);
