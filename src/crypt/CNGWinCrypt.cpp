#include "crypt/CNGWinCrypt.h"

#include <algorithm>
#include <cstring>

#include "crypt/AesSupport.h"
#include "crypt/FixedIV.h"
#include "platform/Padding.h"
#include "platform/SystemCalls.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

constexpr ULONG kKeyBlobSize = sizeof(BCRYPT_KEY_DATA_BLOB_HEADER) + 32; // 44 bytes
constexpr int kKeyBytesUsed = 16; // the AES-256 key is these 16 key bytes twice
// `to` := `from` XOR `mask`, one 16-byte block.
void XorBlock(unsigned char* to, const unsigned char* from, const unsigned char* mask) {
    uint64_t a[2], b[2];
    std::memcpy(a, from, sizeof a);
    std::memcpy(b, mask, sizeof b);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(to, a, sizeof a);
}

// Two different blocks, neither of them zero: what Decrypt's IVs differ from FixedIV by.
constexpr unsigned char kIVMasks[2][16] = {{0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c,
                                            0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c},
                                           {0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                                            0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36}};

} // namespace

CNGWinCrypt::CNGWinCrypt() = default;

CNGWinCrypt::~CNGWinCrypt() {
    if (key_) {
        NTSTATUS rc = sys::BCryptDestroyKey(key_);
        if (rc < 0)
            LogError("CNGWinCrypt::~CNGWinCrypt: BCryptDestroyKey() failed, 0x%lx", LogCode(rc));
        key_ = nullptr;
    }
    if (algorithm_) {
        NTSTATUS rc = sys::BCryptCloseAlgorithmProvider(algorithm_, 0);
        if (rc < 0)
            LogError("CNGWinCrypt::~CNGWinCrypt: BCryptCloseAlgorithmProvider() failed, 0x%lx",
                     LogCode(rc));
        algorithm_ = nullptr;
    }
    FreeIVBlock(iv_);
}

CryptStatus CNGWinCrypt::Init(const unsigned char* key) {
    NTSTATUS rc = sys::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (rc < 0) {
        LogError("CNGWinCrypt::Init: BCryptOpenAlgorithmProvider failed, 0x%lx", LogCode(rc));
        return status_ = rc;
    }

    unsigned char blob[kKeyBlobSize];
    BCRYPT_KEY_DATA_BLOB_HEADER header = {BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1,
                                          32};
    std::memcpy(blob, &header, sizeof header);
    for (int j = 0; j < 32; ++j)
        blob[sizeof header + j] = key[j % kKeyBytesUsed];
    LogTrace("CNGWinCrypt::Init: importing the key blob");
    rc = sys::BCryptImportKey(algorithm_, nullptr, BCRYPT_KEY_DATA_BLOB, &key_, nullptr, 0, blob,
                              kKeyBlobSize, 0);
    SecureZeroMemory(blob, sizeof blob);
    if (rc < 0) {
        LogError("CNGWinCrypt::Init: BCryptImportKey failed, 0x%lx", LogCode(rc));
        return status_ = rc;
    }

    DWORD keyLength = 0;
    ULONG size = 0;
    // Informational only: the blob says 256 bits, and some CNGs (Wine 8) lack the property.
    rc = sys::BCryptGetProperty(key_, BCRYPT_KEY_LENGTH, reinterpret_cast<PUCHAR>(&keyLength),
                                sizeof keyLength, &size, 0);
    if (rc < 0)
        LogError("CNGWinCrypt::Init: BCryptGetProperty(KEYLEN) failed, 0x%lx", LogCode(rc));
    else
        LogTrace("CNGWinCrypt::Init: key length %d", static_cast<int>(keyLength));

    // The block length (16) is also the IV length of every BCryptEncrypt and BCryptDecrypt
    // call, rather than the 32 bytes of the IV block: CBC takes one block as its IV, and Wine's
    // CNG refuses any other length.
    rc = sys::BCryptGetProperty(key_, BCRYPT_BLOCK_LENGTH, reinterpret_cast<PUCHAR>(&blockLength_),
                                sizeof blockLength_, &size, 0);
    if (rc < 0) {
        LogError("CNGWinCrypt::Init: BCryptGetProperty (BLOCKLEN) failed, 0x%lx", LogCode(rc));
        return status_ = rc;
    }
    return status_ = NewIVBlock("CNGWinCrypt", blockLength_, &iv_);
}

int CNGWinCrypt::GetEncryptSize(int length) {
    int size = PaddedCipherSize(length, kTagSize); // 0: no message for that length
    if (TraceLinesWanted())
        LogTrace("CNGWinCrypt::GetEncryptSize: data %d, cipher %d", length,
                 size ? size - kTagSize : 0);
    return size;
}

CryptStatus CNGWinCrypt::Encrypt(const unsigned char* source, int length,
                                 unsigned char* destination, int destinationLength,
                                 size_t capacity) {
    if (status_ < 0)
        return status_; // a failed engine sends nothing
    int needed = PaddedCipherSize(length, kTagSize);
    if (needed == 0 || capacity < static_cast<size_t>(needed)) {
        LogError("CNGWinCrypt::Encrypt: destination buffer too small (required %d, available %d)",
                 needed, static_cast<int>(std::min<size_t>(capacity, 0x7FFFFFFF)));
        return kStatusBufferTooSmall;
    }
    std::memcpy(iv_, FixedIV, kFixedIVSize);
    WriteTag(destination, MessageTag);
    // The room after the tag: what the caller says the message takes, never past the buffer.
    ULONG room = static_cast<ULONG>(
        std::min<size_t>(static_cast<size_t>(std::max(destinationLength, 0)), capacity - kTagSize));
    ULONG produced = 0;
    NTSTATUS rc = sys::BCryptEncrypt(key_, const_cast<PUCHAR>(source), static_cast<ULONG>(length),
                                     nullptr, iv_, blockLength_, destination + kTagSize, room,
                                     &produced, BCRYPT_BLOCK_PADDING);
    if (rc < 0) {
        LogError("CNGWinCrypt::Encrypt: encrypt failed, 0x%lx", LogCode(rc));
        return rc;
    }
    if (static_cast<int>(produced) > destinationLength) {
        LogError("CNGWinCrypt::Encrypt: possibly encryption exceeded buffer (%d > %d)",
                 static_cast<int>(produced), destinationLength);
        return kStatusBufferTooSmall;
    }
    LogEqualBytes("CNGWinCrypt", destination + kTagSize, source, length);
    if (TraceHas(TRACE_VERBOSE))
        LogTrace("CNGWinCrypt::Encrypt: done %d>%d cipher: %s", length, static_cast<int>(produced),
                 PrintData(destination + kTagSize, static_cast<int>(produced), 32));
    return kStatusSuccess;
}

CryptStatus CNGWinCrypt::Decrypt(unsigned char* source, int length, unsigned char* destination,
                                 int plainLength, int* outLength) {
    *outLength = 0;
    if (status_ < 0)
        return status_;
    if (!HasTag(source, length, MessageTag))
        return RejectTag(*this, "CNGWinCrypt", source, length);
    unsigned char* cipher = source + kTagSize;
    ULONG cipherLength = static_cast<ULONG>(length - kTagSize);
    if (TraceHas(TRACE_VERBOSE))
        LogTrace("CNGWinCrypt::Decrypt: cipher: %s",
                 PrintData(cipher, static_cast<int>(cipherLength), 32));
    // Whole blocks only, and at least one: what the platform refuses with padding on.
    if (cipherLength == 0 || cipherLength % blockLength_ != 0) {
        LogError("CNGWinCrypt::Decrypt: decrypt failed, 0x%lx", LogCode(kStatusInvalidBufferSize));
        return kStatusInvalidBufferSize;
    }
    // The padding is checked here, every byte of it, rather than by the platform: some CNGs
    // (Wine 8's) look only at its last byte, and let damaged messages through as shorter ones.
    // The same CNGs start a call without padding from where the key's last call left its chain
    // when its IV equals that call's: so each decryption takes FixedIV with one of two masks in
    // turn, an IV unlike the last call's, and takes the mask out of the first block again.
    const unsigned char* mask = kIVMasks[ivTurn_];
    ivTurn_ ^= 1;
    std::memcpy(iv_, FixedIV, kFixedIVSize);
    XorBlock(iv_, iv_, mask);
    ULONG produced = 0;
    NTSTATUS rc = sys::BCryptDecrypt(key_, cipher, cipherLength, nullptr, iv_, blockLength_, cipher,
                                     cipherLength, &produced, 0);
    if (rc < 0) {
        LogError("CNGWinCrypt::Decrypt: decrypt failed, 0x%lx", LogCode(rc));
        return rc;
    }
    produced = std::min(produced, cipherLength);
    XorBlock(cipher, cipher, mask); // whole blocks only: at least one is there
    size_t padding = platform::CheckedPaddingLength(cipher, produced);
    if (padding == 0) {
        SecureZeroMemory(cipher, produced); // no plain text of a refused message stays behind
        LogError("CNGWinCrypt::Decrypt: decrypt failed, 0x%lx", LogCode(kStatusInvalidParameter));
        return kStatusInvalidParameter;
    }
    produced -= static_cast<ULONG>(padding);
    if (CryptStatus status =
            CheckPlainLength("CNGWinCrypt", static_cast<int>(produced), plainLength))
        return status;
    *outLength = static_cast<int>(produced);
    std::memmove(destination, cipher, produced); // the host may restore into the buffer itself
    if (TraceLinesWanted())
        LogTrace("CNGWinCrypt::Decrypt: done data length %lu",
                 static_cast<unsigned long>(produced));
    return kStatusSuccess;
}
