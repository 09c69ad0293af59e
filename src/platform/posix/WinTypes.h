// Declarations of the Windows services that the module uses, for POSIX systems.
// Only this subset exists; each function behaves as the module expects of its Windows
// namesake, and src/platform/posix/*.cpp implement them. Names and values follow the Windows
// API so that the code above the platform layer reads the same on both systems. The functions of
// the system-call list are declared from it, at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "platform/SystemCallList.h"

// Basic types.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint64_t ULONGLONG;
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

// Critical sections: recursive locks.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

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

// Thread-local storage slots.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

// Files. Paths are UTF-8 on disk.
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
// Never given on this layer: the module passes null.
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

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
// A monotonic clock: nanoseconds on this layer, so its frequency is 10^9.
union LARGE_INTEGER {
    int64_t QuadPart;
};

// Memory.
#define HEAP_ZERO_MEMORY 0x00000008u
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
#define BCRYPT_SHA256_ALGORITHM L"SHA256"
#define BCRYPT_ALG_HANDLE_HMAC_FLAG 0x00000008u
#define BCRYPT_CHAINING_MODE L"ChainingMode"
#define BCRYPT_CHAIN_MODE_CBC L"ChainingModeCBC"
#define BCRYPT_CHAIN_MODE_GCM L"ChainingModeGCM"
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002u
// An authenticated cipher's parameters: its nonce, the data it authenticates beside the
// ciphertext, and its tag (written by encryption, checked by decryption).
struct BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO {
    ULONG cbSize;
    ULONG dwInfoVersion;
    PUCHAR pbNonce;
    ULONG cbNonce;
    PUCHAR pbAuthData;
    ULONG cbAuthData;
    PUCHAR pbTag;
    ULONG cbTag;
    PUCHAR pbMacContext;
    ULONG cbMacContext;
    ULONG cbAAD;
    ULONGLONG cbData;
    ULONG dwFlags;
};
#define BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION 1u
#define BCRYPT_INIT_AUTH_MODE_INFO(info)                                                           \
    ((info) = BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO{sizeof(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO), \
                                                    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION, \
                                                    nullptr, 0, nullptr, 0, nullptr, 0, nullptr,   \
                                                    0, 0, 0, 0})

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

// The functions of the system-call list.
#define VZ_DECLARE_SYSTEM_CALL(result, name, parameters) result name parameters;
VZ_SYSTEM_CALLS(VZ_DECLARE_SYSTEM_CALL, VZ_DECLARE_SYSTEM_CALL)
#undef VZ_DECLARE_SYSTEM_CALL
