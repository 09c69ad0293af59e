#include "platform/posix/Evp.h"
#include "platform/Padding.h"
#include "platform/posix/NoCancel.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <pthread.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace platform {

namespace {

// Thread keys that must be free before OpenSSL's one-time set-up runs: libcrypto 3.0 makes 4 in
// its first set-up, and more for a provider that its configuration loads. Without them that
// set-up dereferences a lock it could not make, or fails and remembers it for the life of the
// process.
constexpr int kCryptoKeys = 8;

// process-wide: guards the set-up and the two pointers' writes, which CryptoReady publishes
pthread_mutex_t CryptoMutex = PTHREAD_MUTEX_INITIALIZER;
// Fetched at load when the process has keys to spare, before any host thread can call, so that
// OpenSSL's set-up never meets a failed allocation of a later call; else by the first
// provider that needs them. Released at unload.
EVP_CIPHER* Aes256CbcCipher = nullptr; // process-wide: under CryptoMutex, read once CryptoReady
EVP_CIPHER* Aes256GcmCipher = nullptr; // process-wide: under CryptoMutex, read once CryptoReady
EVP_MD* Sha256Digest = nullptr;        // process-wide: under CryptoMutex, read once CryptoReady
std::atomic<bool> CryptoReady{false};  // process-wide: atomic; set under CryptoMutex

// True when the process has kCryptoKeys thread keys free, found by making and deleting them.
bool KeysToSpare() {
    pthread_key_t keys[kCryptoKeys];
    int made = 0;
    while (made < kCryptoKeys && pthread_key_create(&keys[made], nullptr) == 0)
        ++made;
    for (int i = 0; i < made; ++i)
        pthread_key_delete(keys[i]);
    return made == kCryptoKeys;
}

// Under CryptoMutex. OpenSSL's set-up may read its configuration file, a cancellation point,
// while the caller holds the module's locks: cancellation waits until it is done.
CryptoSetUp SetUp() {
    if (CryptoReady.load(std::memory_order_relaxed))
        return CryptoSetUp::Done;
    if (!KeysToSpare())
        return CryptoSetUp::NoThreadKeys;
    // The random generator's first draw makes its thread keys and seeds it.
    unsigned char draw = 0;
    bool drawn = false;
    {
        NoCancel noCancel;
        if (!Aes256CbcCipher)
            Aes256CbcCipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        if (!Aes256GcmCipher)
            Aes256GcmCipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        if (!Sha256Digest)
            Sha256Digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        drawn = RAND_bytes(&draw, 1) == 1;
    }
    if (!Aes256CbcCipher || !Aes256GcmCipher || !Sha256Digest || !drawn)
        return CryptoSetUp::Failed;
    CryptoReady.store(true, std::memory_order_release);
    return CryptoSetUp::Done;
}

} // namespace

CryptoSetUp PrepareCryptoLibrary() {
    if (CryptoReady.load(std::memory_order_acquire))
        return CryptoSetUp::Done;
    pthread_mutex_lock(&CryptoMutex);
    CryptoSetUp result = SetUp();
    pthread_mutex_unlock(&CryptoMutex);
    return result;
}

void UnloadCryptoLibrary() {
    EVP_CIPHER_free(Aes256CbcCipher); // contexts still in use hold references of their own
    EVP_CIPHER_free(Aes256GcmCipher);
    EVP_MD_free(Sha256Digest);
    Aes256CbcCipher = nullptr;
    Aes256GcmCipher = nullptr;
    Sha256Digest = nullptr;
    CryptoReady.store(false, std::memory_order_relaxed);
}

const EVP_MD* Sha256() {
    return Sha256Digest;
}

EvpResult MakePair(CipherPair& pair, const unsigned char* key, bool gcm) {
    pair = {EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_new()};
    EvpResult result = EvpResult::NoMemory;
    EVP_CIPHER* cipher = gcm ? Aes256GcmCipher : Aes256CbcCipher;
    if (pair.encrypt && pair.decrypt) {
        bool keyed = cipher &&
                     EVP_EncryptInit_ex(pair.encrypt, cipher, nullptr, key, nullptr) == 1 &&
                     EVP_DecryptInit_ex(pair.decrypt, cipher, nullptr, key, nullptr) == 1;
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

namespace {

// `size` whole blocks through the context, from the IV at `iv`; the direction is the context's.
// EVP_Cipher takes whole blocks and never pads, whatever the context's padding: the padding is
// left on, as OpenSSL then takes a new IV for less.
bool CipherBlocks(EVP_CIPHER_CTX* context, const unsigned char* iv, const unsigned char* input,
                  size_t size, unsigned char* output) {
    return size <= INT_MAX && EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, iv, -1) == 1 &&
           (size == 0 || EVP_Cipher(context, output, input, static_cast<unsigned>(size)) > 0);
}

} // namespace

EvpResult EncryptMessage(EVP_CIPHER_CTX* context, const unsigned char* iv,
                         const unsigned char* input, size_t size, unsigned char* output,
                         bool padded) {
    size_t whole = padded ? size - size % kAesBlock : size;
    // The last block is the plain bytes after the whole blocks and the padding, taken before
    // the whole blocks are written over them.
    unsigned char last[kAesBlock];
    if (padded) {
        size_t tail = size - whole;
        std::memcpy(last, input + whole, tail);
        std::memset(last + tail, static_cast<int>(kAesBlock - tail), kAesBlock - tail);
    }
    bool done = CipherBlocks(context, iv, input, whole, output) &&
                (!padded || EVP_Cipher(context, output + whole, last, kAesBlock) > 0);
    if (padded)
        OPENSSL_cleanse(last, sizeof last);
    return done ? EvpResult::Ok : EvpResult::Failed;
}

EvpResult DecryptMessage(EVP_CIPHER_CTX* context, const unsigned char* iv,
                         const unsigned char* input, size_t size, unsigned char* output,
                         size_t* produced, bool padded) {
    *produced = 0;
    if (!CipherBlocks(context, iv, input, size, output))
        return EvpResult::Failed;
    size_t padding = padded ? CheckedPaddingLength(output, size) : 0;
    if (padded && padding == 0) {
        OPENSSL_cleanse(output, size);
        return EvpResult::BadPadding;
    }
    *produced = size - padding;
    return EvpResult::Ok;
}

namespace {

// A GCM context started on `nonce` (a key's contexts keep their key schedule) with the
// authenticated data fed in; the direction is the context's.
bool StartGcm(EVP_CIPHER_CTX* context, const unsigned char* nonce, const unsigned char* aad,
              size_t aadSize) {
    int ignored = 0;
    return aadSize <= INT_MAX &&
           EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce, -1) == 1 &&
           (aadSize == 0 ||
            EVP_CipherUpdate(context, nullptr, &ignored, aad, static_cast<int>(aadSize)) == 1);
}

// The `size` bytes through a started GCM context.
bool GcmBytes(EVP_CIPHER_CTX* context, const unsigned char* input, size_t size,
              unsigned char* output) {
    int written = 0;
    return size <= INT_MAX && (size == 0 || EVP_CipherUpdate(context, output, &written, input,
                                                             static_cast<int>(size)) == 1);
}

} // namespace

EvpResult SealGcm(EVP_CIPHER_CTX* context, const unsigned char* nonce, const unsigned char* aad,
                  size_t aadSize, const unsigned char* input, size_t size, unsigned char* output,
                  unsigned char* tag, size_t tagSize) {
    int written = 0;
    bool done =
        StartGcm(context, nonce, aad, aadSize) && GcmBytes(context, input, size, output) &&
        EVP_EncryptFinal_ex(context, output + size, &written) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), tag) == 1;
    return done ? EvpResult::Ok : EvpResult::Failed;
}

EvpResult OpenGcm(EVP_CIPHER_CTX* context, const unsigned char* nonce, const unsigned char* aad,
                  size_t aadSize, const unsigned char* input, size_t size, unsigned char* output,
                  const unsigned char* tag, size_t tagSize) {
    if (!StartGcm(context, nonce, aad, aadSize) || !GcmBytes(context, input, size, output) ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize),
                            const_cast<unsigned char*>(tag)) != 1) {
        OPENSSL_cleanse(output, size);
        return EvpResult::Failed;
    }
    int written = 0;
    if (EVP_DecryptFinal_ex(context, output + size, &written) != 1) {
        OPENSSL_cleanse(output, size);
        return EvpResult::BadTag;
    }
    return EvpResult::Ok;
}

EvpResult RandomBytes(unsigned char* buffer, size_t size) {
    return size <= INT_MAX && RAND_bytes(buffer, static_cast<int>(size)) == 1 ? EvpResult::Ok
                                                                              : EvpResult::Failed;
}

} // namespace platform
