#include "platform/posix/Evp.h"

#include <climits>

#include <openssl/crypto.h>

namespace platform {

namespace {

// Fetched at load, before any host thread can call, and released at unload: OpenSSL's
// one-time set-up then never meets a failed allocation of a later call, which it would
// remember for the life of the process.
EVP_CIPHER* Aes256CbcCipher = nullptr; // process-wide: set at load, released at unload
EVP_MD* Sha256Digest = nullptr;        // process-wide: set at load, released at unload

} // namespace

void LoadCryptoLibrary() {
    Aes256CbcCipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    Sha256Digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
}

void UnloadCryptoLibrary() {
    EVP_CIPHER_free(Aes256CbcCipher); // contexts still in use hold references of their own
    EVP_MD_free(Sha256Digest);
    Aes256CbcCipher = nullptr;
    Sha256Digest = nullptr;
}

const EVP_CIPHER* Aes256Cbc() {
    return Aes256CbcCipher;
}
const EVP_MD* Sha256() {
    return Sha256Digest;
}

EvpResult MakePair(CipherPair& pair, const unsigned char* key) {
    pair = {EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_new()};
    EvpResult result = EvpResult::NoMemory;
    if (pair.encrypt && pair.decrypt) {
        bool keyed =
            Aes256CbcCipher &&
            EVP_EncryptInit_ex(pair.encrypt, Aes256CbcCipher, nullptr, key, nullptr) == 1 &&
            EVP_DecryptInit_ex(pair.decrypt, Aes256CbcCipher, nullptr, key, nullptr) == 1;
        if (keyed)
            return EvpResult::Ok;
        result = EvpResult::Failed;
    }
    FreePair(pair);
    return result;
}

EvpResult CopyPair(CipherPair& pair, const CipherPair& from) {
    pair = {EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_new()};
    if (pair.encrypt && pair.decrypt && EVP_CIPHER_CTX_copy(pair.encrypt, from.encrypt) == 1 &&
        EVP_CIPHER_CTX_copy(pair.decrypt, from.decrypt) == 1)
        return EvpResult::Ok;
    FreePair(pair);
    return EvpResult::NoMemory;
}

void FreePair(CipherPair& pair) {
    EVP_CIPHER_CTX_free(pair.encrypt);
    EVP_CIPHER_CTX_free(pair.decrypt);
    pair = {nullptr, nullptr};
}

EvpResult EncryptMessage(EVP_CIPHER_CTX* context, const unsigned char* iv,
                         const unsigned char* input, size_t size, unsigned char* output) {
    int n1 = 0, n2 = 0;
    if (size > INT_MAX - kAesBlock ||
        EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_EncryptUpdate(context, output, &n1, input, static_cast<int>(size)) != 1 ||
        EVP_EncryptFinal_ex(context, output + n1, &n2) != 1)
        return EvpResult::Failed;
    return EvpResult::Ok;
}

EvpResult DecryptMessage(EVP_CIPHER_CTX* context, const unsigned char* iv,
                         const unsigned char* input, size_t size, unsigned char* output,
                         size_t* produced) {
    int n1 = 0, n2 = 0;
    *produced = 0;
    if (size > INT_MAX || EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_DecryptUpdate(context, output, &n1, input, static_cast<int>(size)) != 1)
        return EvpResult::Failed;
    if (EVP_DecryptFinal_ex(context, output + n1, &n2) != 1) {
        OPENSSL_cleanse(output, size);
        return EvpResult::BadPadding;
    }
    *produced = static_cast<size_t>(n1 + n2);
    return EvpResult::Ok;
}

} // namespace platform
