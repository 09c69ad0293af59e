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
// `to` := `from` XOR `mask`, one 16-byte block.
void XorBlock(unsigned char* to, const unsigned char* from, const unsigned char* mask) {
    uint64_t a[2], b[2];
    std::memcpy(a, from, sizeof a);
    std::memcpy(b, mask, sizeof b);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(to, a, sizeof a);
}

constexpr ULONG kBlock = 16; // AES, as Init checks
// Messages of at least this many bytes are restored straight into the host's buffer: from there
// on the copy costs more than a second platform call.
constexpr ULONG kStraightRestore = 4096;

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
    for (int j = 0; j < 32; ++j) // the AES-256 key is the CBC key's bytes twice
        blob[sizeof header + j] = key[j % kCbcKeyBytes];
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
    LogTrace("CNGWinCrypt::GetEncryptSize: data %d, cipher %d", length, size ? size - kTagSize : 0);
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
    LogTrace("CNGWinCrypt::Decrypt: cipher: %s",
             PrintData(cipher, static_cast<int>(cipherLength), 32));
    // Whole blocks only, and at least one: what the platform refuses with padding on.
    if (cipherLength == 0 || cipherLength % blockLength_ != 0) {
        LogError("CNGWinCrypt::Decrypt: decrypt failed, 0x%lx", LogCode(kStatusInvalidBufferSize));
        return kStatusInvalidBufferSize;
    }
    // A long message goes straight into the host's buffer, which spares it a copy, when that
    // buffer is apart from the message and has room for all but the last block.
    auto room = static_cast<ULONG>(plainLength);
    bool straight = cipherLength >= kStraightRestore && cipherLength - kBlock <= room &&
                    !Overlaps(destination, cipherLength, source, static_cast<size_t>(length));
    ULONG produced = 0;
    CryptStatus status = straight
                             ? DecryptStraight(cipher, cipherLength, destination, room, &produced)
                             : DecryptInPlace(cipher, cipherLength, &produced);
    if (status < 0)
        return status;
    if (CryptStatus refused =
            CheckPlainLength("CNGWinCrypt", static_cast<int>(produced), plainLength))
        return refused;
    *outLength = static_cast<int>(produced);
    if (!straight)
        std::memmove(destination, cipher, produced); // the host may restore into the buffer itself
    LogTrace("CNGWinCrypt::Decrypt: done data length %lu", static_cast<unsigned long>(produced));
    return kStatusSuccess;
}

// The padding is checked here, every byte of it, rather than by the platform: some CNGs (Wine
// 8's) look only at its last byte, and let damaged messages through as shorter ones. The same
// CNGs start a call without padding from where the key's last call left its chain when its IV
// equals that call's: so each decryption from FixedIV takes it with one of two masks in turn,
// an IV unlike the last call's, and takes the mask out of the first block again.
CryptStatus CNGWinCrypt::DecryptBlocks(unsigned char* cipher, ULONG size, const unsigned char* iv,
                                       unsigned char* plain) {
    const unsigned char* mask = nullptr;
    if (iv == FixedIV) {
        mask = kIVMasks[ivTurn_];
        ivTurn_ ^= 1;
    }
    std::memcpy(iv_, iv, kBlock);
    if (mask)
        XorBlock(iv_, iv_, mask);
    ULONG produced = 0;
    NTSTATUS rc = sys::BCryptDecrypt(key_, cipher, size, nullptr, iv_, blockLength_, plain, size,
                                     &produced, 0);
    if (rc < 0) {
        LogError("CNGWinCrypt::Decrypt: decrypt failed, 0x%lx", LogCode(rc));
        return rc;
    }
    if (mask)
        XorBlock(plain, plain, mask); // whole blocks only: at least one is there
    return kStatusSuccess;
}

// Checks the padding of the decrypted last block and gives the number of plain bytes in it;
// false after its line when the padding does not check, and then the block is wiped, so that no
// plain text of a refused message stays behind.
bool CNGWinCrypt::CheckLastBlock(unsigned char* lastBlock, ULONG* plainBytes) {
    size_t padding = platform::CheckedPaddingLength(lastBlock, kBlock);
    if (padding == 0) {
        SecureZeroMemory(lastBlock, kBlock);
        LogError("CNGWinCrypt::Decrypt: decrypt failed, 0x%lx", LogCode(kStatusInvalidParameter));
        return false;
    }
    *plainBytes = static_cast<ULONG>(kBlock - padding);
    return true;
}

CryptStatus CNGWinCrypt::DecryptInPlace(unsigned char* cipher, ULONG size, ULONG* produced) {
    if (CryptStatus status = DecryptBlocks(cipher, size, FixedIV, cipher))
        return status;
    ULONG last = 0;
    if (!CheckLastBlock(cipher + size - kBlock, &last)) {
        SecureZeroMemory(cipher, size);
        return kStatusInvalidParameter;
    }
    *produced = size - kBlock + last;
    return kStatusSuccess;
}

// The last block first, in place, from the block before it: the padding is checked before a
// byte reaches the host's buffer, which has room for `room` bytes. Then, when they fit, every
// other block straight into it; when they do not, *produced says how many there are, for the
// caller's refusal, and nothing is written.
CryptStatus CNGWinCrypt::DecryptStraight(unsigned char* cipher, ULONG size,
                                         unsigned char* destination, ULONG room, ULONG* produced) {
    unsigned char* lastBlock = cipher + size - kBlock;
    if (CryptStatus status = DecryptBlocks(lastBlock, kBlock, lastBlock - kBlock, lastBlock))
        return status;
    ULONG last = 0;
    if (!CheckLastBlock(lastBlock, &last))
        return kStatusInvalidParameter;
    *produced = size - kBlock + last;
    if (*produced > room)
        return kStatusSuccess;
    if (CryptStatus status = DecryptBlocks(cipher, size - kBlock, FixedIV, destination))
        return status;
    std::memcpy(destination + size - kBlock, lastBlock, last);
    return kStatusSuccess;
}
