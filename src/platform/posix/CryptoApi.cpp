// The CryptoAPI subset over OpenSSL: the AES provider, SHA-256 hashes, AES-256 keys derived
// from them (the key is the first 32 bytes of the hash value), the IV and block-length key
// parameters, key duplicates, and final-block CBC with PKCS#7 padding. Every key keeps one
// prepared EVP context per direction; a duplicate takes over a released one of the same
// derivation, so that a duplicate per operation allocates nothing and takes no lock.
//
// Last-error codes of this layer:
//   NTE_BAD_UID 0x80090001, NTE_BAD_HASH 0x80090002, NTE_BAD_KEY 0x80090003  bad handle
//   NTE_BAD_DATA 0x80090005      ciphertext not whole blocks, or bad padding
//   NTE_BAD_ALGID 0x80090008     algorithm other than SHA-256 or AES-256
//   NTE_BAD_FLAGS 0x80090009     flags or a non-final operation, which this layer lacks
//   NTE_BAD_TYPE 0x8009000A      unknown key parameter
//   NTE_BAD_HASH_STATE 0x8009000C  data added to a hash that already gave a key
//   NTE_NO_MEMORY 0x8009000E     allocation failed
//   NTE_KEYSET_NOT_DEF 0x80090019  another provider name or type
//   NTE_FAIL 0x80090020          OpenSSL failed
//   ERROR_MORE_DATA 234          the buffer is too small for the ciphertext
//   ERROR_INVALID_PARAMETER 87   null pointer argument
//   ERROR_NO_SYSTEM_RESOURCES 1450  too few thread keys free for OpenSSL's set-up
#include "platform/posix/Evp.h"
#include "platform/posix/HandleState.h"
#include "platform/posix/WinTypes.h"

#include <atomic>
#include <cstring>
#include <cwchar>

#include <openssl/crypto.h>

namespace {

constexpr uint32_t kProvMagic = 0x50524F56;
constexpr uint32_t kHashMagic = 0x48415348;
constexpr uint32_t kKeyMagic = 0x4B455953;
constexpr DWORD kBlock = platform::kAesBlock;

// The context holds nothing: the cipher and the digest are fetched once for the process.
struct Provider {
    uint32_t magic;
};

struct Hash {
    uint32_t magic;
    EVP_MD_CTX* ctx;
    bool finished;
};

struct KeyFamily;

// A key with its own prepared contexts, so that keys of one derivation never share state.
struct Key {
    uint32_t magic;
    KeyFamily* family;
    platform::CipherPair contexts{};
    unsigned char iv[kBlock]{};
};

// What the keys of one derivation share: their count, and a released key kept with its contexts
// for the next duplicate, so that a duplicate per operation costs neither an allocation nor a
// lock.
struct KeyFamily {
    std::atomic<int> references;
    std::atomic<Key*> parked;
};

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}
BOOL Fail(LONG code) {
    return Fail(static_cast<DWORD>(code));
}

Provider* AsProvider(HCRYPTPROV h) {
    return platform::AsHandleState<Provider>(h, kProvMagic);
}
Hash* AsHash(HCRYPTHASH h) {
    return platform::AsHandleState<Hash>(h, kHashMagic);
}
Key* AsKey(HCRYPTKEY h) {
    return platform::AsHandleState<Key>(h, kKeyMagic);
}

void FreeKeyObject(Key* key) {
    if (!key)
        return;
    platform::FreePair(key->contexts);
    platform::FreeHandleState(key);
}

// Parks the key for the next duplicate (or frees it) and drops its reference; the last
// reference frees the family. Parking comes before the count drops, so the last one to leave
// finds every parked key.
void ReleaseKey(Key* key) {
    KeyFamily* family = key->family;
    key->magic = 0;
    OPENSSL_cleanse(key->iv, sizeof key->iv);
    Key* none = nullptr;
    bool parked = family->parked.compare_exchange_strong(none, key);
    if (family->references.fetch_sub(1) == 1) {
        FreeKeyObject(family->parked.exchange(nullptr)); // the key itself, if it was parked
        if (!parked)
            FreeKeyObject(key);
        platform::FreeHandleState(family);
        return;
    }
    if (!parked)
        FreeKeyObject(key);
}

} // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR, LPCWSTR providerName, DWORD type,
                          DWORD flags) {
    if (!provider)
        return Fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    if (!providerName || std::wcscmp(providerName, MS_ENH_RSA_AES_PROV_W) != 0 ||
        type != PROV_RSA_AES)
        return Fail(NTE_KEYSET_NOT_DEF);
    // There are no key containers here: a new key set is as good as a verify context, and
    // deleting one has nothing to do.
    if (flags == CRYPT_DELETEKEYSET)
        return TRUE;
    if (flags != CRYPT_VERIFYCONTEXT && flags != CRYPT_NEWKEYSET)
        return Fail(NTE_BAD_FLAGS);
    switch (platform::PrepareCryptoLibrary()) {
    case platform::CryptoSetUp::Done:
        break;
    case platform::CryptoSetUp::NoThreadKeys:
        return Fail(ERROR_NO_SYSTEM_RESOURCES);
    case platform::CryptoSetUp::Failed:
        return Fail(NTE_FAIL);
    }
    auto* p = platform::NewHandleState<Provider>(kProvMagic);
    if (!p)
        return Fail(NTE_NO_MEMORY);
    *provider = reinterpret_cast<HCRYPTPROV>(p);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD) {
    Provider* p = AsProvider(provider);
    if (!p)
        return Fail(NTE_BAD_UID);
    p->magic = 0;
    platform::FreeHandleState(p);
    return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) {
    if (!AsProvider(provider))
        return Fail(NTE_BAD_UID);
    if (!hash)
        return Fail(ERROR_INVALID_PARAMETER);
    *hash = 0;
    if (algorithm != CALG_SHA_256 || key)
        return Fail(NTE_BAD_ALGID);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    auto* h = platform::NewHandleState<Hash>(kHashMagic, nullptr, false);
    if (h)
        h->ctx = EVP_MD_CTX_new();
    if (!h || !h->ctx) {
        platform::FreeHandleState(h);
        return Fail(NTE_NO_MEMORY);
    }
    if (EVP_DigestInit_ex(h->ctx, platform::Sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(h->ctx);
        platform::FreeHandleState(h);
        return Fail(NTE_FAIL);
    }
    *hash = reinterpret_cast<HCRYPTHASH>(h);
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) {
    Hash* h = AsHash(hash);
    if (!h)
        return Fail(NTE_BAD_HASH);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    if (h->finished)
        return Fail(NTE_BAD_HASH_STATE);
    if (size && !data)
        return Fail(ERROR_INVALID_PARAMETER);
    if (EVP_DigestUpdate(h->ctx, data, size) != 1)
        return Fail(NTE_FAIL);
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
    Hash* h = AsHash(hash);
    if (!h)
        return Fail(NTE_BAD_HASH);
    h->magic = 0;
    EVP_MD_CTX_free(h->ctx); // OpenSSL wipes the hashed bytes as it frees them
    platform::FreeHandleState(h);
    return TRUE;
}

BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags,
                    HCRYPTKEY* key) {
    if (!AsProvider(provider))
        return Fail(NTE_BAD_UID);
    Hash* h = AsHash(hash);
    if (!h)
        return Fail(NTE_BAD_HASH);
    if (!key)
        return Fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    if (algorithm != CALG_AES_256)
        return Fail(NTE_BAD_ALGID);
    DWORD bits = flags >> 16;
    if ((flags & 0xFFFF) != 0 || (bits != 0 && bits != 256))
        return Fail(NTE_BAD_FLAGS);

    // The value of a hash that is used stays fixed: read it from a copy of the context.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    bool ok = copy && EVP_MD_CTX_copy_ex(copy, h->ctx) == 1 &&
              EVP_DigestFinal_ex(copy, digest, &digestSize) == 1 && digestSize == 32;
    EVP_MD_CTX_free(copy);
    if (!ok) {
        OPENSSL_cleanse(digest, sizeof digest);
        return Fail(NTE_FAIL);
    }

    auto* family = platform::NewHandleState<KeyFamily>(1, static_cast<Key*>(nullptr));
    auto* k = platform::NewHandleState<Key>(kKeyMagic, family);
    platform::EvpResult made =
        family && k ? platform::MakePair(k->contexts, digest) : platform::EvpResult::NoMemory;
    OPENSSL_cleanse(digest, sizeof digest);
    if (made != platform::EvpResult::Ok) {
        platform::FreeHandleState(k);
        platform::FreeHandleState(family);
        return Fail(made == platform::EvpResult::NoMemory ? NTE_NO_MEMORY : NTE_FAIL);
    }
    h->finished = true;
    *key = reinterpret_cast<HCRYPTKEY>(k);
    return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, DWORD flags) {
    if (!AsKey(key))
        return Fail(NTE_BAD_KEY);
    if (!size)
        return Fail(ERROR_INVALID_PARAMETER);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    if (param != KP_BLOCKLEN)
        return Fail(NTE_BAD_TYPE);
    DWORD bits = kBlock * 8;
    // Without a buffer the call reports the size of the value, as the platform does.
    if (!data) {
        *size = sizeof bits;
        return TRUE;
    }
    if (*size < sizeof bits) {
        *size = sizeof bits;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(data, &bits, sizeof bits);
    *size = sizeof bits;
    return TRUE;
}

BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags) {
    Key* k = AsKey(key);
    if (!k)
        return Fail(NTE_BAD_KEY);
    if (!data)
        return Fail(ERROR_INVALID_PARAMETER);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    if (param != KP_IV)
        return Fail(NTE_BAD_TYPE);
    std::memcpy(k->iv, data, kBlock); // the IV is one block from the start of the buffer
    return TRUE;
}

BOOL CryptDuplicateKey(HCRYPTKEY key, DWORD* reserved, DWORD flags, HCRYPTKEY* duplicate) {
    Key* k = AsKey(key);
    if (!k)
        return Fail(NTE_BAD_KEY);
    if (!duplicate || reserved)
        return Fail(ERROR_INVALID_PARAMETER);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    KeyFamily* family = k->family;
    Key* copy = family->parked.exchange(nullptr);
    if (!copy) {
        // The copies take over the prepared key schedule; nothing is keyed again.
        copy = platform::NewHandleState<Key>(0u, family);
        if (!copy || platform::CopyPair(copy->contexts, k->contexts) != platform::EvpResult::Ok) {
            platform::FreeHandleState(copy);
            return Fail(NTE_NO_MEMORY);
        }
    }
    family->references.fetch_add(1);
    copy->magic = kKeyMagic;
    copy->family = family;
    std::memcpy(copy->iv, k->iv, kBlock);
    *duplicate = reinterpret_cast<HCRYPTKEY>(copy);
    return TRUE;
}

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size,
                  DWORD bufferSize) {
    Key* k = AsKey(key);
    if (!k)
        return Fail(NTE_BAD_KEY);
    if (!size)
        return Fail(ERROR_INVALID_PARAMETER);
    if (hash || !final || flags)
        return Fail(NTE_BAD_FLAGS);
    DWORD length = *size;
    auto needed = static_cast<DWORD>(platform::PaddedSize(length));
    *size = needed;
    if (!data)
        return TRUE;
    if (bufferSize < needed)
        return Fail(ERROR_MORE_DATA);
    if (platform::EncryptMessage(k->contexts.encrypt, k->iv, data, length, data, true) !=
        platform::EvpResult::Ok) {
        *size = length;
        return Fail(NTE_FAIL);
    }
    return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* size) {
    Key* k = AsKey(key);
    if (!k)
        return Fail(NTE_BAD_KEY);
    if (!size || !data)
        return Fail(ERROR_INVALID_PARAMETER);
    if (hash || !final || flags)
        return Fail(NTE_BAD_FLAGS);
    DWORD length = *size;
    if (length == 0 || length % kBlock != 0)
        return Fail(NTE_BAD_DATA);
    size_t produced = 0;
    platform::EvpResult done =
        platform::DecryptMessage(k->contexts.decrypt, k->iv, data, length, data, &produced, true);
    if (done != platform::EvpResult::Ok)
        return Fail(done == platform::EvpResult::BadPadding ? NTE_BAD_DATA : NTE_FAIL);
    *size = static_cast<DWORD>(produced);
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
    Key* k = AsKey(key);
    if (!k)
        return Fail(NTE_BAD_KEY);
    ReleaseKey(k);
    return TRUE;
}
