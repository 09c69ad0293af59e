// The CNG subset over OpenSSL EVP: an "AES" provider, in CBC (its default) or GCM, as its
// "ChainingMode" property says; 256-bit keys from a key-data blob, their two properties, CBC with
// block padding and GCM with a 12-byte nonce; an HMAC-SHA256 provider for PBKDF2; and the
// system's preferred random generator. Each key keeps one prepared EVP context per direction
// (platform/posix/Evp.h).
//
// Failure statuses of this layer:
//   0xC0000008 STATUS_INVALID_HANDLE      null or foreign handle
//   0xC000000D STATUS_INVALID_PARAMETER   bad argument, IV size other than the block length,
//                                         bad padding on decryption, bad GCM parameters
//   0xC0000017 STATUS_NO_MEMORY           allocation failed
//   0xC0000023 STATUS_BUFFER_TOO_SMALL    output or property buffer too small
//   0xC000009A STATUS_INSUFFICIENT_RESOURCES  too few thread keys free for OpenSSL's set-up
//   0xC00000BB STATUS_NOT_SUPPORTED       unknown property, blob type, mode or flags
//   0xC00000E5 STATUS_INTERNAL_ERROR      OpenSSL failed
//   0xC0000206 STATUS_INVALID_BUFFER_SIZE input not a whole number of blocks
//   0xC0000225 STATUS_NOT_FOUND           algorithm other than "AES" and "SHA256"
//   0xC000A002 STATUS_AUTH_TAG_MISMATCH   a GCM message whose tag does not check
#include "platform/posix/Evp.h"
#include "platform/posix/HandleState.h"
#include "platform/posix/Pbkdf2.h"
#include "platform/posix/WinTypes.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr NTSTATUS kInvalidHandle = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kNoMemory = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS kInsufficientResources = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kInternalError = static_cast<NTSTATUS>(0xC00000E5);
constexpr NTSTATUS kInvalidBufferSize = static_cast<NTSTATUS>(0xC0000206);
constexpr NTSTATUS kNotFound = static_cast<NTSTATUS>(0xC0000225);
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002);

constexpr uint32_t kAlgMagic = 0x41455341; // "ASEA"
constexpr uint32_t kKeyMagic = 0x4B455941; // "AYEK"
constexpr ULONG kBlock = platform::kAesBlock;
constexpr ULONG kKeyBytes = platform::kAesKeyBytes;
constexpr ULONG kGcmNonce = 12;

// The provider holds its kind and mode; the ciphers are fetched once for the process.
struct Algorithm {
    uint32_t magic;
    bool hmac; // HMAC-SHA256, for PBKDF2; else AES
    bool gcm;  // AES in GCM; else in CBC
};

struct Key {
    uint32_t magic;
    bool gcm;
    platform::CipherPair contexts{};
};

Algorithm* AsAlgorithm(void* h) {
    return platform::AsHandleState<Algorithm>(h, kAlgMagic);
}
Key* AsKey(void* h) {
    return platform::AsHandleState<Key>(h, kKeyMagic);
}

void FreeKey(Key* key) {
    key->magic = 0;
    platform::FreePair(key->contexts);
    platform::FreeHandleState(key);
}

// What both cipher calls of a CBC key test first: the arguments and the flags (block padding,
// or none, and then whole blocks only).
NTSTATUS CheckCipherCall(PUCHAR input, ULONG inputSize, void* paddingInfo, ULONG* result,
                         ULONG flags) {
    if (!result || paddingInfo || (inputSize && !input))
        return kInvalidParameter;
    if (flags != BCRYPT_BLOCK_PADDING && flags != 0)
        return kNotSupported;
    if (flags == 0 && inputSize % kBlock != 0)
        return kInvalidBufferSize;
    return 0;
}

// The same for a GCM key: no padding and no IV (the nonce comes with the mode's parameters), a
// 12-byte nonce, a tag of 12 to 16 bytes, and no chained calls.
NTSTATUS CheckGcmCall(PUCHAR input, ULONG inputSize, void* paddingInfo, PUCHAR iv, ULONG ivSize,
                      ULONG* result, ULONG flags) {
    auto* info = static_cast<BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(paddingInfo);
    if (!result || !info || (inputSize && !input) || iv || ivSize || flags)
        return kInvalidParameter;
    if (info->cbSize != sizeof *info ||
        info->dwInfoVersion != BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION || !info->pbNonce ||
        info->cbNonce != kGcmNonce || !info->pbTag || info->cbTag < 12 || info->cbTag > 16 ||
        (info->cbAuthData && !info->pbAuthData) || info->pbMacContext || info->dwFlags)
        return kInvalidParameter;
    return 0;
}

NTSTATUS GcmEncrypt(Key* k, PUCHAR input, ULONG inputSize, void* paddingInfo, PUCHAR iv,
                    ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags) {
    if (NTSTATUS status = CheckGcmCall(input, inputSize, paddingInfo, iv, ivSize, result, flags))
        return status;
    auto* info = static_cast<BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(paddingInfo);
    *result = inputSize;
    if (!output && inputSize)
        return 0;
    if (outputSize < inputSize)
        return kBufferTooSmall;
    if (platform::SealGcm(k->contexts.encrypt, info->pbNonce, info->pbAuthData, info->cbAuthData,
                          input, inputSize, output, info->pbTag,
                          info->cbTag) != platform::EvpResult::Ok) {
        *result = 0;
        return kInternalError;
    }
    return 0;
}

NTSTATUS GcmDecrypt(Key* k, PUCHAR input, ULONG inputSize, void* paddingInfo, PUCHAR iv,
                    ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags) {
    if (NTSTATUS status = CheckGcmCall(input, inputSize, paddingInfo, iv, ivSize, result, flags))
        return status;
    auto* info = static_cast<BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(paddingInfo);
    *result = 0;
    if (!output && inputSize) {
        *result = inputSize;
        return 0;
    }
    if (outputSize < inputSize)
        return kBufferTooSmall;
    platform::EvpResult done =
        platform::OpenGcm(k->contexts.decrypt, info->pbNonce, info->pbAuthData, info->cbAuthData,
                          input, inputSize, output, info->pbTag, info->cbTag);
    if (done != platform::EvpResult::Ok)
        return done == platform::EvpResult::BadTag ? kAuthTagMismatch : kInternalError;
    *result = inputSize;
    return 0;
}

// The cause of a set-up that is not done, as a status.
NTSTATUS SetUpFailure(platform::CryptoSetUp setUp) {
    return setUp == platform::CryptoSetUp::NoThreadKeys ? kInsufficientResources : kInternalError;
}

} // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId, LPCWSTR,
                                     ULONG flags) {
    if (!algorithm || !algId)
        return kInvalidParameter;
    *algorithm = nullptr;
    bool hmac = std::wcscmp(algId, BCRYPT_SHA256_ALGORITHM) == 0;
    if (!hmac && std::wcscmp(algId, BCRYPT_AES_ALGORITHM) != 0)
        return kNotFound;
    if (flags != (hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0))
        return kNotSupported;
    platform::CryptoSetUp setUp = platform::PrepareCryptoLibrary();
    if (setUp != platform::CryptoSetUp::Done)
        return SetUpFailure(setUp);
    auto* a = platform::NewHandleState<Algorithm>(kAlgMagic, hmac, false);
    if (!a)
        return kNoMemory;
    *algorithm = a;
    return 0;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG) {
    Algorithm* a = AsAlgorithm(algorithm);
    if (!a)
        return kInvalidHandle;
    a->magic = 0;
    platform::FreeHandleState(a);
    return 0;
}

NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input, ULONG inputSize,
                           ULONG flags) {
    Algorithm* a = AsAlgorithm(object);
    if (!a && !AsKey(object))
        return kInvalidHandle;
    if (!property || !input || flags)
        return kInvalidParameter;
    if (!a || a->hmac || std::wcscmp(property, BCRYPT_CHAINING_MODE) != 0)
        return kNotSupported;
    // The mode's name, its terminator included, fills the value exactly.
    const auto* mode = reinterpret_cast<const wchar_t*>(input);
    size_t units = inputSize / sizeof(wchar_t);
    if (inputSize % sizeof(wchar_t) || units == 0 || mode[units - 1] != L'\0' ||
        std::wcslen(mode) != units - 1)
        return kInvalidParameter;
    if (std::wcscmp(mode, BCRYPT_CHAIN_MODE_GCM) == 0)
        a->gcm = true;
    else if (std::wcscmp(mode, BCRYPT_CHAIN_MODE_CBC) == 0)
        a->gcm = false;
    else
        return kNotSupported;
    return 0;
}

NTSTATUS BCryptImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,
                         BCRYPT_KEY_HANDLE* key, PUCHAR keyObject, ULONG keyObjectSize,
                         PUCHAR input, ULONG inputSize, ULONG flags) {
    Algorithm* a = AsAlgorithm(algorithm);
    if (!a)
        return kInvalidHandle;
    if (!key || !blobType || !input || importKey || keyObject || keyObjectSize || flags)
        return kInvalidParameter;
    *key = nullptr;
    if (a->hmac || std::wcscmp(blobType, BCRYPT_KEY_DATA_BLOB) != 0)
        return kNotSupported;
    BCRYPT_KEY_DATA_BLOB_HEADER header;
    if (inputSize < sizeof header)
        return kInvalidParameter;
    std::memcpy(&header, input, sizeof header);
    if (header.dwMagic != BCRYPT_KEY_DATA_BLOB_MAGIC ||
        header.dwVersion != BCRYPT_KEY_DATA_BLOB_VERSION1 || header.cbKeyData != kKeyBytes ||
        inputSize < sizeof header + kKeyBytes)
        return kInvalidParameter;
    const unsigned char* bytes = input + sizeof header;

    auto* k = platform::NewHandleState<Key>(kKeyMagic, a->gcm);
    if (!k)
        return kNoMemory;
    platform::EvpResult made = platform::MakePair(k->contexts, bytes, a->gcm);
    if (made != platform::EvpResult::Ok) {
        platform::FreeHandleState(k);
        return made == platform::EvpResult::NoMemory ? kNoMemory : kInternalError;
    }
    *key = k;
    return 0;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputSize,
                           ULONG* resultSize, ULONG flags) {
    Algorithm* a = AsAlgorithm(object);
    if (!AsKey(object) && !a)
        return kInvalidHandle;
    if (!property || !resultSize || flags)
        return kInvalidParameter;
    if (a && a->hmac)
        return kNotSupported;
    DWORD value;
    if (std::wcscmp(property, BCRYPT_KEY_LENGTH) == 0 && AsKey(object))
        value = kKeyBytes * 8;
    else if (std::wcscmp(property, BCRYPT_BLOCK_LENGTH) == 0)
        value = kBlock;
    else
        return kNotSupported;
    *resultSize = sizeof value;
    if (!output)
        return 0;
    if (outputSize < sizeof value)
        return kBufferTooSmall;
    std::memcpy(output, &value, sizeof value);
    return 0;
}

// CBC with block padding, or without it on whole blocks. The IV buffer is the chaining state: it
// must be one block long, and on return holds the last ciphertext block, as the platform leaves it.
// GCM takes its parameters in `paddingInfo`, and writes the tag there.
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result,
                       ULONG flags) {
    Key* k = AsKey(key);
    if (!k)
        return kInvalidHandle;
    if (k->gcm)
        return GcmEncrypt(k, input, inputSize, paddingInfo, iv, ivSize, output, outputSize, result,
                          flags);
    if (NTSTATUS status = CheckCipherCall(input, inputSize, paddingInfo, result, flags))
        return status;
    bool padded = flags == BCRYPT_BLOCK_PADDING;
    auto needed = padded ? static_cast<ULONG>(platform::PaddedSize(inputSize)) : inputSize;
    *result = needed;
    if (!output)
        return 0;
    if (!iv || ivSize != kBlock)
        return kInvalidParameter;
    if (outputSize < needed)
        return kBufferTooSmall;
    if (needed == 0)
        return 0; // no blocks, nothing to chain
    if (platform::EncryptMessage(k->contexts.encrypt, iv, input, inputSize, output, padded) !=
        platform::EvpResult::Ok) {
        *result = 0;
        return kInternalError;
    }
    std::memcpy(iv, output + needed - kBlock, kBlock);
    return 0;
}

NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result,
                       ULONG flags) {
    Key* k = AsKey(key);
    if (!k)
        return kInvalidHandle;
    if (k->gcm)
        return GcmDecrypt(k, input, inputSize, paddingInfo, iv, ivSize, output, outputSize, result,
                          flags);
    if (NTSTATUS status = CheckCipherCall(input, inputSize, paddingInfo, result, flags))
        return status;
    *result = 0;
    bool padded = flags == BCRYPT_BLOCK_PADDING;
    if (inputSize % kBlock != 0 || (padded && inputSize == 0))
        return kInvalidBufferSize;
    if (inputSize == 0)
        return 0; // no blocks, nothing to chain
    if (!output) {
        *result = inputSize;
        return 0;
    }
    if (!iv || ivSize != kBlock)
        return kInvalidParameter;
    if (outputSize < inputSize)
        return kBufferTooSmall;
    unsigned char last[kBlock];
    std::memcpy(last, input + inputSize - kBlock, kBlock);
    size_t produced = 0;
    platform::EvpResult done = platform::DecryptMessage(k->contexts.decrypt, iv, input, inputSize,
                                                        output, &produced, padded);
    if (done != platform::EvpResult::Ok)
        return done == platform::EvpResult::BadPadding ? kInvalidParameter : kInternalError;
    std::memcpy(iv, last, kBlock);
    *result = static_cast<ULONG>(produced);
    return 0;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key) {
    Key* k = AsKey(key);
    if (!k)
        return kInvalidHandle;
    FreeKey(k);
    return 0;
}

NTSTATUS BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE prf, PUCHAR password, ULONG passwordSize,
                               PUCHAR salt, ULONG saltSize, ULONGLONG iterations, PUCHAR derivedKey,
                               ULONG derivedKeySize, ULONG flags) {
    Algorithm* a = AsAlgorithm(prf);
    if (!a)
        return kInvalidHandle;
    if (!a->hmac)
        return kNotSupported;
    if ((passwordSize && !password) || (saltSize && !salt) || !derivedKey || !derivedKeySize ||
        !iterations || flags)
        return kInvalidParameter;
    platform::Pbkdf2HmacSha256(password, passwordSize, salt, saltSize, iterations, derivedKey,
                               derivedKeySize);
    return 0;
}

// The system's preferred generator only: OpenSSL's, which PrepareCryptoLibrary starts.
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size, ULONG flags) {
    if (algorithm || (size && !buffer))
        return kInvalidParameter;
    if (flags != BCRYPT_USE_SYSTEM_PREFERRED_RNG)
        return kNotSupported;
    platform::CryptoSetUp setUp = platform::PrepareCryptoLibrary();
    if (setUp != platform::CryptoSetUp::Done)
        return SetUpFailure(setUp);
    return platform::RandomBytes(buffer, size) == platform::EvpResult::Ok ? 0 : kInternalError;
}
