// The CNG subset over OpenSSL EVP: an "AES" provider, 256-bit keys from a key-data blob, their
// two properties, and CBC with block padding. Each key keeps one prepared EVP context per
// direction, so that a message costs an IV reset, not a key schedule.
//
// Failure statuses of this layer:
//   0xC0000008 STATUS_INVALID_HANDLE      null or foreign handle
//   0xC000000D STATUS_INVALID_PARAMETER   bad argument, IV size other than the block length,
//                                         bad padding on decryption
//   0xC0000017 STATUS_NO_MEMORY           allocation failed
//   0xC0000023 STATUS_BUFFER_TOO_SMALL    output or property buffer too small
//   0xC00000BB STATUS_NOT_SUPPORTED       unknown property, blob type or flags
//   0xC00000E5 STATUS_INTERNAL_ERROR      OpenSSL failed
//   0xC0000206 STATUS_INVALID_BUFFER_SIZE input not a whole number of blocks
//   0xC0000225 STATUS_NOT_FOUND           algorithm other than "AES"
#include "../WinApi.h"
#include "Faults.h"

#include <cstring>
#include <cwchar>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

constexpr NTSTATUS kInvalidHandle = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kNoMemory = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kInternalError = static_cast<NTSTATUS>(0xC00000E5);
constexpr NTSTATUS kInvalidBufferSize = static_cast<NTSTATUS>(0xC0000206);
constexpr NTSTATUS kNotFound = static_cast<NTSTATUS>(0xC0000225);

constexpr uint32_t kAlgMagic = 0x41455341; // "ASEA"
constexpr uint32_t kKeyMagic = 0x4B455941; // "AYEK"
constexpr ULONG kBlock = 16;
constexpr ULONG kKeyBytes = 32;

struct Algorithm {
    uint32_t magic;
    EVP_CIPHER* cipher;
};

struct Key {
    uint32_t magic;
    EVP_CIPHER_CTX* encrypt;
    EVP_CIPHER_CTX* decrypt;
};

bool Fails(const char* call, NTSTATUS* status) {
    uint32_t code;
    if (!platform::TakeFault(call, &code))
        return false;
    *status = static_cast<NTSTATUS>(code);
    return true;
}

Algorithm* AsAlgorithm(void* h) {
    auto* a = static_cast<Algorithm*>(h);
    return a && a->magic == kAlgMagic ? a : nullptr;
}
Key* AsKey(void* h) {
    auto* k = static_cast<Key*>(h);
    return k && k->magic == kKeyMagic ? k : nullptr;
}

void FreeKey(Key* key) {
    key->magic = 0;
    EVP_CIPHER_CTX_free(key->encrypt); // OpenSSL wipes the key schedule as it frees it
    EVP_CIPHER_CTX_free(key->decrypt);
    delete key;
}

ULONG PaddedSize(ULONG size) {
    return (size / kBlock + 1) * kBlock;
}

// What both cipher calls test first: an injected fault, the key, the arguments and the flags.
NTSTATUS CheckCipherCall(const char* call, BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize,
                         void* paddingInfo, ULONG* result, ULONG flags, Key** k) {
    NTSTATUS status;
    if (Fails(call, &status))
        return status;
    *k = AsKey(key);
    if (!*k)
        return kInvalidHandle;
    if (!result || paddingInfo || (inputSize && !input))
        return kInvalidParameter;
    if (flags != BCRYPT_BLOCK_PADDING)
        return kNotSupported;
    return 0;
}

} // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId, LPCWSTR,
                                     ULONG flags) {
    NTSTATUS status;
    if (Fails("BCryptOpenAlgorithmProvider", &status))
        return status;
    if (!algorithm || !algId)
        return kInvalidParameter;
    *algorithm = nullptr;
    if (std::wcscmp(algId, BCRYPT_AES_ALGORITHM) != 0)
        return kNotFound;
    if (flags != 0)
        return kNotSupported;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    if (!cipher)
        return kInternalError;
    auto* a = new (std::nothrow) Algorithm{kAlgMagic, cipher};
    if (!a) {
        EVP_CIPHER_free(cipher);
        return kNoMemory;
    }
    *algorithm = a;
    return 0;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG) {
    NTSTATUS status;
    if (Fails("BCryptCloseAlgorithmProvider", &status))
        return status;
    Algorithm* a = AsAlgorithm(algorithm);
    if (!a)
        return kInvalidHandle;
    a->magic = 0;
    EVP_CIPHER_free(a->cipher);
    delete a;
    return 0;
}

NTSTATUS BCryptImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,
                         BCRYPT_KEY_HANDLE* key, PUCHAR keyObject, ULONG keyObjectSize,
                         PUCHAR input, ULONG inputSize, ULONG flags) {
    NTSTATUS status;
    if (Fails("BCryptImportKey", &status))
        return status;
    Algorithm* a = AsAlgorithm(algorithm);
    if (!a)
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

    auto* k = new (std::nothrow) Key{kKeyMagic, EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_new()};
    if (!k)
        return kNoMemory;
    if (!k->encrypt || !k->decrypt) {
        FreeKey(k);
        return kNoMemory;
    }
    if (EVP_EncryptInit_ex(k->encrypt, a->cipher, nullptr, bytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(k->decrypt, a->cipher, nullptr, bytes, nullptr) != 1) {
        FreeKey(k);
        return kInternalError;
    }
    *key = k;
    return 0;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputSize,
                           ULONG* resultSize, ULONG flags) {
    NTSTATUS status;
    if (Fails("BCryptGetProperty", &status))
        return status;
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

// CBC with block padding. The IV buffer is the chaining state: it must be one block long, and
// on return holds the last ciphertext block, as the platform leaves it.
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result,
                       ULONG flags) {
    Key* k = nullptr;
    if (NTSTATUS status =
            CheckCipherCall("BCryptEncrypt", key, input, inputSize, paddingInfo, result, flags, &k))
        return status;
    ULONG needed = PaddedSize(inputSize);
    *result = needed;
    if (!output)
        return 0;
    if (!iv || ivSize != kBlock)
        return kInvalidParameter;
    if (outputSize < needed)
        return kBufferTooSmall;
    int n1 = 0, n2 = 0;
    if (EVP_EncryptInit_ex(k->encrypt, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_EncryptUpdate(k->encrypt, output, &n1, input, static_cast<int>(inputSize)) != 1 ||
        EVP_EncryptFinal_ex(k->encrypt, output + n1, &n2) != 1) {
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
    if (NTSTATUS status =
            CheckCipherCall("BCryptDecrypt", key, input, inputSize, paddingInfo, result, flags, &k))
        return status;
    *result = 0;
    if (inputSize == 0 || inputSize % kBlock != 0)
        return kInvalidBufferSize;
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
    int n1 = 0, n2 = 0;
    if (EVP_DecryptInit_ex(k->decrypt, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_DecryptUpdate(k->decrypt, output, &n1, input, static_cast<int>(inputSize)) != 1)
        return kInternalError;
    if (EVP_DecryptFinal_ex(k->decrypt, output + n1, &n2) != 1) {
        OPENSSL_cleanse(output, inputSize); // no partly checked plain text is left behind
        return kInvalidParameter;
    }
    std::memcpy(iv, last, kBlock);
    *result = static_cast<ULONG>(n1 + n2);
    return 0;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key) {
    NTSTATUS status;
    if (Fails("BCryptDestroyKey", &status))
        return status;
    Key* k = AsKey(key);
    if (!k)
        return kInvalidHandle;
    FreeKey(k);
    return 0;
}
