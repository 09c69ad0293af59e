/*
 * Encrypts and authenticates messages with AES-GCM over CNG, and restores them only when they
 * prove authentic and fresh. Init derives the key from the password, imports it and starts the
 * nonce counter; the status it keeps makes Encrypt and Decrypt refuse work after a failure.
 * Encrypt lays out tag, nonce, ciphertext and GCM tag in one buffer, and Decrypt reads that layout
 * back through the same AuthInfo, so both directions must agree on it. The nonce counter and the
 * record of senders change from message to message, so an object's calls depend on the ones
 * before.
 */
#include "crypt/CNGGcmCrypt.h"

#include <algorithm>
#include <cstring>

#include "crypt/AesSupport.h"
#include "crypt/DerivedKey.h"
#include "platform/SystemCalls.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

// CNG expects the raw key bytes directly behind the header in one block.
constexpr ULONG kKeyBlobSize = sizeof(BCRYPT_KEY_DATA_BLOB_HEADER) + kDerivedKeySize;

// The message size for `length` plain bytes; 0 when there is none (a negative length, or a
// message that would not fit an int).
int MessageSize(int length) {
    // The subtraction on the limit's side keeps the test from overflowing. With an overhead of 30
    // bytes, 0 plain bytes give 30 and 5 give 35, so 0 is free to mean "no message".
    return length < 0 || length > 0x7FFFFFFF - kGcmOverhead ? 0 : length + kGcmOverhead;
}

// The GCM parameters of the message at `message` with `length` plain bytes: its nonce, its two
// tag bytes as the authenticated data, and its GCM tag behind the ciphertext.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO AuthInfo(unsigned char* message, int length) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    // Clears the structure and sets its size and version, which CNG checks; the fields not set
    // below stay zero, as a message handled in one call needs.
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = message + kTagSize;
    info.cbNonce = kNonceSize;
    info.pbAuthData = message;
    info.cbAuthData = kTagSize;
    // For 5 plain bytes the nonce starts at offset 2, the ciphertext at 14 and the GCM tag at 19,
    // which ends the message at 35.
    info.pbTag = message + kTagSize + kNonceSize + length;
    info.cbTag = kGcmTagSize;
    return info;
}

} // namespace

CNGGcmCrypt::CNGGcmCrypt() = default;

// The key goes before the provider it was made from. Either handle may still be null when Init
// stopped early.
CNGGcmCrypt::~CNGGcmCrypt() {
    if (key_) {
        NTSTATUS rc = sys::BCryptDestroyKey(key_);
        if (rc < 0)
            LogError("CNGGcmCrypt::~CNGGcmCrypt: BCryptDestroyKey() failed, 0x%lx", LogCode(rc));
        key_ = nullptr;
    }
    if (algorithm_) {
        NTSTATUS rc = sys::BCryptCloseAlgorithmProvider(algorithm_, 0);
        if (rc < 0)
            LogError("CNGGcmCrypt::~CNGGcmCrypt: BCryptCloseAlgorithmProvider() failed, 0x%lx",
                     LogCode(rc));
        algorithm_ = nullptr;
    }
}

// Each exit stores its status as well as returning it, and handles opened before a failure are
// left to the destructor.
CryptStatus CNGGcmCrypt::Init(const unsigned char* key) {
    // Without a password the key would be derived from nothing, a key that anyone can make.
    if (key[0] == 0) {
        LogError("CNGGcmCrypt::Init: no key set: the engine needs the password before the object "
                 "is made");
        return status_ = kStatusInitFailed;
    }
    unsigned char blob[kKeyBlobSize];
    BCRYPT_KEY_DATA_BLOB_HEADER header = {BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1,
                                          kDerivedKeySize};
    std::memcpy(blob, &header, sizeof header);
    if (CryptStatus status = DerivedKeyOf(key, blob + sizeof header); status < 0)
        return status_ = status;

    NTSTATUS rc = sys::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (rc < 0) {
        SecureZeroMemory(blob, sizeof blob);
        LogError("CNGGcmCrypt::Init: BCryptOpenAlgorithmProvider failed, 0x%lx", LogCode(rc));
        return status_ = rc;
    }
    // The mode is set before the import because a key takes over its provider's chaining mode when
    // it is made. The sizeof counts the bytes of the wide literal with its terminator.
    rc = sys::BCryptSetProperty(
        algorithm_, BCRYPT_CHAINING_MODE,
        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
        sizeof BCRYPT_CHAIN_MODE_GCM, 0);
    if (rc < 0) {
        SecureZeroMemory(blob, sizeof blob);
        LogError("CNGGcmCrypt::Init: BCryptSetProperty(ChainingMode) failed, 0x%lx", LogCode(rc));
        return status_ = rc;
    }
    LogTrace("CNGGcmCrypt::Init: importing the key blob");
    rc = sys::BCryptImportKey(algorithm_, nullptr, BCRYPT_KEY_DATA_BLOB, &key_, nullptr, 0, blob,
                              kKeyBlobSize, 0);
    // Wiped before the result is looked at, so the key bytes leave the stack on success and
    // failure alike.
    SecureZeroMemory(blob, sizeof blob);
    if (rc < 0) {
        LogError("CNGGcmCrypt::Init: BCryptImportKey failed, 0x%lx", LogCode(rc));
        return status_ = rc;
    }
    if (CryptStatus status = nonces_.Start(); status < 0) {
        LogError("CNGGcmCrypt::Init: BCryptGenRandom failed, 0x%lx", LogCode(status));
        return status_ = status;
    }
    LogTrace("CNGGcmCrypt::Init successfully initialized");
    return status_ = kStatusSuccess;
}

int CNGGcmCrypt::GetEncryptSize(int length) {
    int size = MessageSize(length);
    LogTrace("CNGGcmCrypt::GetEncryptSize: data %d, message %d", length, size);
    return size;
}

CryptStatus CNGGcmCrypt::Encrypt(const unsigned char* source, int length,
                                 unsigned char* destination, int, size_t capacity) {
    if (status_ < 0)
        return status_; // a failed engine sends nothing
    int needed = MessageSize(length);
    // Only the real capacity counts here; the caller's destinationLength is ignored.
    if (needed == 0 || capacity < static_cast<size_t>(needed)) {
        LogError("CNGGcmCrypt::Encrypt: destination buffer too small (required %d, available %d)",
                 needed, static_cast<int>(std::min<size_t>(capacity, 0x7FFFFFFF)));
        return kStatusBufferTooSmall;
    }
    WriteTag(destination, MessageTag);
    // The nonce is written straight into its place in the message. It must not repeat under one
    // key, since a repeated GCM nonce exposes plain text and lets tags be forged.
    if (CryptStatus status = nonces_.Next(destination + kTagSize); status < 0) {
        LogError("CNGGcmCrypt::Encrypt: BCryptGenRandom failed, 0x%lx", LogCode(status));
        return status;
    }
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = AuthInfo(destination, length);
    unsigned char* cipher = destination + kTagSize + kNonceSize;
    ULONG produced = 0;
    // The tag bytes and nonce must already be in place, as info points at them. The same call
    // writes the GCM tag behind the ciphertext.
    NTSTATUS rc =
        sys::BCryptEncrypt(key_, const_cast<PUCHAR>(source), static_cast<ULONG>(length), &info,
                           nullptr, 0, cipher, static_cast<ULONG>(length), &produced, 0);
    if (rc < 0) {
        LogError("CNGGcmCrypt::Encrypt: encrypt failed, 0x%lx", LogCode(rc));
        return rc;
    }
    // GCM does not pad, so a different length would leave the GCM tag in the wrong place.
    if (produced != static_cast<ULONG>(length)) {
        LogError("CNGGcmCrypt::Encrypt: encryption gave %d bytes for %d",
                 static_cast<int>(produced), length);
        return kStatusBufferTooSmall;
    }
    LogEqualBytes("CNGGcmCrypt", cipher, source, length);
    LogTrace("CNGGcmCrypt::Encrypt: done %d>%d message: %s", length, needed,
             PrintData(destination, needed, 32));
    return kStatusSuccess;
}

CryptStatus CNGGcmCrypt::Decrypt(unsigned char* source, int length, unsigned char* destination,
                                 int plainLength, int* outLength) {
    *outLength = 0;
    if (status_ < 0)
        return status_;
    if (!HasTag(source, length, MessageTag))
        return RejectTag(*this, "CNGGcmCrypt", source, length);
    // Keeps the subtraction below from going negative; exactly 30 bytes is a valid message without
    // plain bytes.
    if (length < kGcmOverhead) {
        LogError("CNGGcmCrypt::Decrypt: message of %d bytes, shorter than any (%d)", length,
                 kGcmOverhead);
        return kStatusInvalidBufferSize;
    }
    const int produced = length - kGcmOverhead; // the plain length is the message's
    // The plain length follows from the message's size, so one that is too long is refused before
    // any decryption.
    if (CryptStatus status = CheckPlainLength("CNGGcmCrypt", produced, plainLength))
        return status;
    const unsigned char* nonce = source + kTagSize;
    uint32_t count = NonceCount(nonce), last = 0;
    // Only asks: the nonce is not yet proven authentic, so nothing is recorded here.
    if (!senders_.Fresh(nonce, count, &last)) {
        LogError("CNGGcmCrypt::Decrypt: message %lu of its sender came after %lu: a replay, or "
                 "out of order",
                 static_cast<unsigned long>(count), static_cast<unsigned long>(last));
        return kStatusOutOfSequence;
    }
    unsigned char* cipher = source + kTagSize + kNonceSize;
    // Logged now because the decryption overwrites the ciphertext.
    LogTrace("CNGGcmCrypt::Decrypt: message: %s", PrintData(source, length, 32));
    // In place, in the restore buffer: the platform may write plain bytes before it finds the
    // tag wrong (Wine's CNG does), and those never reach the destination.
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = AuthInfo(source, produced);
    ULONG got = 0;
    NTSTATUS rc = sys::BCryptDecrypt(key_, cipher, static_cast<ULONG>(produced), &info, nullptr, 0,
                                     cipher, static_cast<ULONG>(produced), &got, 0);
    // Turns a wrong length into a failure, so that it takes the wiping path below.
    if (rc >= 0 && got != static_cast<ULONG>(produced))
        rc = kStatusInvalidBufferSize;
    if (rc < 0) {
        SecureZeroMemory(cipher, static_cast<size_t>(produced));
        if (rc == kStatusNotAuthentic)
            LogError("CNGGcmCrypt::Decrypt: message not authentic (changed, cut, spliced or of "
                     "another key), 0x%lx",
                     LogCode(rc));
        else
            LogError("CNGGcmCrypt::Decrypt: decrypt failed, 0x%lx", LogCode(rc));
        return rc;
    }
    // Recorded only after authentication; otherwise a damaged message with a high count would make
    // the sender's next real ones look old.
    senders_.Took(nonce, count);
    *outLength = produced;
    std::memmove(destination, cipher, static_cast<size_t>(produced)); // may be the buffer itself
    LogTrace("CNGGcmCrypt::Decrypt: done data length %d, message %lu of its sender", produced,
             static_cast<unsigned long>(count));
    return kStatusSuccess;
}
