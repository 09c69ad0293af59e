// The CNG subset over OpenSSL EVP: an "AES" provider, 256-bit keys from a key-data blob, their
// two properties, and CBC with block padding. Each key keeps one prepared EVP context per
// direction (platform/posix/Evp.h).
//
// Failure statuses of this layer:
//   0xC0000008 STATUS_INVALID_HANDLE      null or foreign handle
//   0xC000000D STATUS_INVALID_PARAMETER   bad argument, IV size other than the block length,
//                                         bad padding on decryption
//   0xC0000017 STATUS_NO_MEMORY           allocation failed
//   0xC0000023 STATUS_BUFFER_TOO_SMALL    output or property buffer too small
//   0xC000009A STATUS_INSUFFICIENT_RESOURCES  too few thread keys free for OpenSSL's set-up
//   0xC00000BB STATUS_NOT_SUPPORTED       unknown property, blob type or flags
//   0xC00000E5 STATUS_INTERNAL_ERROR      OpenSSL failed
//   0xC0000206 STATUS_INVALID_BUFFER_SIZE input not a whole number of blocks
//   0xC0000225 STATUS_NOT_FOUND           algorithm other than "AES"
#include "platform/posix/Evp.h"
#include "platform/posix/HandleState.h"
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

constexpr uint32_t kAlgMagic = 0x41455341; // "ASEA"
constexpr uint32_t kKeyMagic = 0x4B455941; // "AYEK"
constexpr ULONG kBlock = platform::kAesBlock;
constexpr ULONG kKeyBytes = platform::kAesKeyBytes;

// The provider holds nothing: the cipher is fetched once for the process.
struct Algorithm {
    uint32_t magic;
};

struct Key {
    uint32_t magic;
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

// What both cipher calls test first: the key, the arguments and the flags (block padding, or
// none, and then whole blocks only).
NTSTATUS CheckCipherCall(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                         ULONG* result, ULONG flags, Key** k) {
    *k = AsKey(key);
    if (!*k)
        return kInvalidHandle;
    if (!result || paddingInfo || (inputSize && !input))
        return kInvalidParameter;
    if (flags != BCRYPT_BLOCK_PADDING && flags != 0)
        return kNotSupported;
    if (flags == 0 && inputSize % kBlock != 0)
        return kInvalidBufferSize;
    return 0;
}

} // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId, LPCWSTR,
                                     ULONG flags) {
    if (!algorithm || !algId)
        return kInvalidParameter;
    *algorithm = nullptr;
    if (std::wcscmp(algId, BCRYPT_AES_ALGORITHM) != 0)
        return kNotFound;
    if (flags != 0)
        return kNotSupported;
    switch (platform::PrepareCryptoLibrary()) {
    case platform::CryptoSetUp::Done:
        break;
    case platform::CryptoSetUp::NoThreadKeys:
        return kInsufficientResources;
    case platform::CryptoSetUp::Failed:
        return kInternalError;
    }
    auto* a = platform::NewHandleState<Algorithm>(kAlgMagic);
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

NTSTATUS BCryptImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,
                         BCRYPT_KEY_HANDLE* key, PUCHAR keyObject, ULONG keyObjectSize,
                         PUCHAR input, ULONG inputSize, ULONG flags) {
    if (!AsAlgorithm(algorithm))
        return kInvalidHandle;
    if (!key || !blobType || !input || importKey || keyObject || keyObjectSize || flags)
        return kInvalidParameter;
    *key = nullptr;
    if (std::wcscmp(blobType, BCRYPT_KEY_DATA_BLOB) != 0)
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

    auto* k = platform::NewHandleState<Key>(kKeyMagic);
    if (!k)
        return kNoMemory;
    platform::EvpResult made = platform::MakePair(k->contexts, bytes);
    if (made != platform::EvpResult::Ok) {
        platform::FreeHandleState(k);
        return made == platform::EvpResult::NoMemory ? kNoMemory : kInternalError;
    }
    *key = k;
    return 0;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputSize,
                           ULONG* resultSize, ULONG flags) {
    if (!AsKey(object) && !AsAlgorithm(object))
        return kInvalidHandle;
    if (!property || !resultSize || flags)
        return kInvalidParameter;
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
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result,
                       ULONG flags) {
    Key* k = nullptr;
    if (NTSTATUS status = CheckCipherCall(key, input, inputSize, paddingInfo, result, flags, &k))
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
    Key* k = nullptr;
    if (NTSTATUS status = CheckCipherCall(key, input, inputSize, paddingInfo, result, flags, &k))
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
