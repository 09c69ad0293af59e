// What the CNG and CryptoAPI subsets share over OpenSSL EVP: the AES-256-CBC and AES-256-GCM
// ciphers and the SHA-256 digest, fetched once for the process, and its random generator; the
// check that a handle is one that this layer made; a key's prepared pair of contexts; one CBC
// message with PKCS#7 padding, and one GCM message.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

namespace platform {

constexpr size_t kAesBlock = 16;
constexpr size_t kAesKeyBytes = 32;

enum class CryptoSetUp { Done, NoThreadKeys, Failed };

// Sets up OpenSSL, fetches the ciphers and the digest and starts the random generator, unless
// that is done: called by the load hook, and by every provider acquisition and random draw,
// which fail with the result's cause until it is Done. NoThreadKeys: the process has too few
// thread keys free for OpenSSL's one-time set-up, which is left untouched until it has them.
CryptoSetUp PrepareCryptoLibrary();
// Releases them at unload from a running process (keys still alive keep what they use).
void UnloadCryptoLibrary();

// The digest, for hashes of a provider acquired after PrepareCryptoLibrary gave Done.
const EVP_MD* Sha256();

// The size of the padded ciphertext of `size` plain bytes: always one more block or part.
constexpr size_t PaddedSize(size_t size) {
    return (size / kAesBlock + 1) * kAesBlock;
}

// The state behind a handle of this layer, whose first member is its magic number; null for
// a null or foreign handle.
template <typename State, typename Handle> State* AsHandleState(Handle handle, uint32_t magic) {
    auto* state = reinterpret_cast<State*>(handle);
    return state && state->magic == magic ? state : nullptr;
}

// A key's two contexts, one per direction, keyed once: a message then costs its IV and its
// blocks, and this layer pads and checks the padding itself.
struct CipherPair {
    EVP_CIPHER_CTX* encrypt;
    EVP_CIPHER_CTX* decrypt;
};

enum class EvpResult { Ok, NoMemory, Failed, BadPadding, BadTag };

// Makes both contexts and keys them with the kAesKeyBytes at `key`, for CBC or, with `gcm`,
// for GCM. On failure nothing is left to free.
EvpResult MakePair(CipherPair& pair, const unsigned char* key, bool gcm = false);
// Makes both contexts as copies of `from`'s, key schedule included. On failure nothing is left
// to free.
EvpResult CopyPair(CipherPair& pair, const CipherPair& from);
// Frees both contexts; OpenSSL wipes the key schedules as it frees them.
void FreePair(CipherPair& pair);

// One message: `size` bytes at `input` (which may be `output`) to PaddedSize(size) bytes at
// `output`, from the IV at `iv`; without `padded`, `size` whole blocks to as many bytes.
EvpResult EncryptMessage(EVP_CIPHER_CTX* context, const unsigned char* iv,
                         const unsigned char* input, size_t size, unsigned char* output,
                         bool padded);
// One message of whole blocks back to its plain bytes, `*produced` of them; without `padded`,
// every block, padding and all. On a padding that does not check, the `size` bytes at `output`
// are wiped: no partly checked plain text is left.
EvpResult DecryptMessage(EVP_CIPHER_CTX* context, const unsigned char* iv,
                         const unsigned char* input, size_t size, unsigned char* output,
                         size_t* produced, bool padded);

// One GCM message under a context of a GCM pair: the `size` bytes at `input` (which may be
// `output`) to as many at `output`, with the 12-byte `nonce`, the `aadSize` bytes at `aad`
// authenticated beside them, and the tag of `tagSize` bytes (12 to 16) written to `tag`.
EvpResult SealGcm(EVP_CIPHER_CTX* context, const unsigned char* nonce, const unsigned char* aad,
                  size_t aadSize, const unsigned char* input, size_t size, unsigned char* output,
                  unsigned char* tag, size_t tagSize);
// The other way: BadTag when `tag` does not check, and then the `size` bytes at `output` are
// wiped.
EvpResult OpenGcm(EVP_CIPHER_CTX* context, const unsigned char* nonce, const unsigned char* aad,
                  size_t aadSize, const unsigned char* input, size_t size, unsigned char* output,
                  const unsigned char* tag, size_t tagSize);

// `size` bytes from the random generator that PrepareCryptoLibrary started.
EvpResult RandomBytes(unsigned char* buffer, size_t size);

} // namespace platform
