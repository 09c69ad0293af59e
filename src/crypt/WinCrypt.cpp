#include "crypt/WinCrypt.h"

#include <algorithm>
#include <cstring>

#include "crypt/AesSupport.h"
#include "crypt/FixedIV.h"
#include "platform/SystemCalls.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

constexpr DWORD kAes256KeyFlags = 0x01000000; // key length 256 bits in the upper 16 bits

// A failure as a negative status: last-error codes that are positive take their HRESULT form,
// so that every caller that tests the sign sees the failure.
CryptStatus AsFailure(DWORD code) {
    if (static_cast<CryptStatus>(code) < 0)
        return static_cast<CryptStatus>(code);
    if (code == 0)
        return static_cast<CryptStatus>(0x80004005); // E_FAIL: failed without a code
    return static_cast<CryptStatus>(0x80070000u | (code & 0xFFFFu));
}

} // namespace

WinCrypt::WinCrypt() = default;

WinCrypt::~WinCrypt() {
    if (key_) {
        if (!sys::CryptDestroyKey(key_))
            LogError("WinCrypt::~WinCrypt: CryptDestroyKey() failed, 0x%lx",
                     LogCode(sys::GetLastError()));
        key_ = 0;
    }
    if (hash_) {
        if (!sys::CryptDestroyHash(hash_))
            LogError("WinCrypt::~WinCrypt: CryptDestroyHash() failed, 0x%lx",
                     LogCode(sys::GetLastError()));
        hash_ = 0;
    }
    if (provider_) {
        if (!sys::CryptReleaseContext(provider_, 0))
            LogError("WinCrypt::~WinCrypt: CryptReleaseContext() failed, 0x%lx",
                     LogCode(sys::GetLastError()));
        provider_ = 0;
    }
    FreeIVBlock(iv_);
}

CryptStatus WinCrypt::Init(const unsigned char* key) {
    if (!sys::CryptAcquireContextW(&provider_, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                   CRYPT_VERIFYCONTEXT)) {
        DWORD code = sys::GetLastError();
        if (code != static_cast<DWORD>(NTE_BAD_KEYSET)) {
            LogError("WinCrypt::Init: CryptAcquireContext failed, 0x%lx", LogCode(code));
            return status_ = AsFailure(code);
        }
        if (!sys::CryptAcquireContextW(&provider_, L"MyKeyContainer", MS_ENH_RSA_AES_PROV_W,
                                       PROV_RSA_AES, CRYPT_NEWKEYSET)) {
            code = sys::GetLastError();
            LogError("WinCrypt::Init: CryptAcquireContext(CRYPT_NEWKEYSET) failed, 0x%lx",
                     LogCode(code));
            return status_ = AsFailure(code);
        }
    }
    if (!sys::CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_)) {
        LogError("WinCrypt::Init: CryptCreateHash failed, 0x%lx", LogCode(sys::GetLastError()));
        return status_ = kStatusInitFailed;
    }
    if (!sys::CryptHashData(hash_, key, static_cast<DWORD>(kCbcKeyBytes), 0)) {
        LogError("WinCrypt::Init: CryptHashData failed, 0x%lx", LogCode(sys::GetLastError()));
        return status_ = kStatusInitFailed;
    }
    if (!sys::CryptDeriveKey(provider_, CALG_AES_256, hash_, kAes256KeyFlags, &key_)) {
        LogError("WinCrypt::Init: CryptDeriveKey failed, 0x%lx", LogCode(sys::GetLastError()));
        return status_ = kStatusInitFailed;
    }
    // Without a buffer the query stores the size of the value (4), not the block length.
    if (!sys::CryptGetKeyParam(key_, KP_BLOCKLEN, nullptr, &blockLengthSize_, 0)) {
        LogError("WinCrypt::Init: CryptGetKeyParam(KP_BLOCKLEN) failed, 0x%lx",
                 LogCode(sys::GetLastError()));
        return status_ = kStatusInitFailed;
    }
    return status_ = NewIVBlock("WinCrypt", blockLengthSize_, &iv_);
}

int WinCrypt::GetEncryptSize(int length) {
    int size = PaddedCipherSize(length, 0); // 0: no message for that length
    LogTrace("WinCrypt::GetEncryptSize: %d>%d", length, size);
    return size;
}

CryptStatus WinCrypt::PrepareKeyForEncryptDecrypt(CryptKeyHolder& holder) {
    std::memcpy(iv_, FixedIV, kFixedIVSize);
    if (!sys::CryptSetKeyParam(key_, KP_IV, iv_, 0)) {
        DWORD code = sys::GetLastError();
        LogError("WinCrypt::PrepareKeyForEncryptDecrypt: CryptSetKeyParam(IV) failed, 0x%lx",
                 LogCode(code));
        return static_cast<CryptStatus>(code);
    }
    auto code = static_cast<CryptStatus>(holder.Duplicate(key_));
    if (code < 0) {
        LogError("WinCrypt::PrepareKeyForEncryptDecrypt: DuplicateKey failed, 0x%lx",
                 LogCode(code));
        return code;
    }
    return kStatusSuccess;
}

CryptStatus WinCrypt::Encrypt(const unsigned char* source, int length, unsigned char* destination,
                              int destinationLength, size_t capacity) {
    if (status_ < 0)
        return status_; // a failed engine sends nothing
    int needed = PaddedCipherSize(length, 0);
    if (needed == 0 || capacity < static_cast<size_t>(needed)) {
        LogError("WinCrypt::Encrypt: destination buffer too small (required %d, available %d)",
                 needed, static_cast<int>(std::min<size_t>(capacity, 0x7FFFFFFF)));
        return kStatusBufferTooSmall;
    }
    CryptKeyHolder holder;
    CryptStatus rc = PrepareKeyForEncryptDecrypt(holder);
    if (rc < 0) {
        LogError("WinCrypt::Encrypt: PrepareKeyForEncryptDecrypt failed, 0x%lx", LogCode(rc));
        return rc;
    }
    std::memcpy(destination, source, static_cast<size_t>(length));
    DWORD count = static_cast<DWORD>(length);
    DWORD room = static_cast<DWORD>(
        std::min<size_t>(static_cast<size_t>(std::max(destinationLength, 0)), capacity));
    if (!sys::CryptEncrypt(holder.Key(), 0, TRUE, 0, destination, &count, room)) {
        DWORD code = sys::GetLastError();
        LogError("WinCrypt::Encrypt: encrypt failed, 0x%lx", LogCode(code));
        SecureZeroMemory(destination, static_cast<size_t>(length)); // no plain data stays there
        return AsFailure(code);
    }
    LogEqualBytes("WinCrypt", destination, source, length);
    LogTrace("WinCrypt::Encrypt: done %d>%d cipher: %s", length, static_cast<int>(count),
             PrintData(destination, static_cast<int>(count), 32));
    return kStatusSuccess;
}

CryptStatus WinCrypt::Decrypt(unsigned char* source, int length, unsigned char* destination,
                              int plainLength, int* outLength) {
    *outLength = 0;
    if (status_ < 0)
        return status_;
    LogTrace("WinCrypt::Decrypt: cipher: %s", PrintData(source, length, 32));
    CryptKeyHolder holder;
    CryptStatus rc = PrepareKeyForEncryptDecrypt(holder);
    if (rc < 0) {
        LogError("WinCrypt::Decrypt: PrepareKeyForEncryptDecrypt failed, 0x%lx", LogCode(rc));
        return rc;
    }
    // Whole AES blocks only, as Windows' providers demand: Wine's decrypts a last part block in
    // place as a whole one, past the end of the message.
    if (length <= 0 || length % 16 != 0) {
        LogError("WinCrypt::Decrypt: decrypt failed, 0x%lx",
                 static_cast<unsigned long>(static_cast<DWORD>(NTE_BAD_DATA)));
        return AsFailure(static_cast<DWORD>(NTE_BAD_DATA));
    }
    DWORD count = static_cast<DWORD>(length);
    if (!sys::CryptDecrypt(holder.Key(), 0, TRUE, 0, source, &count)) {
        DWORD code = sys::GetLastError();
        LogError("WinCrypt::Decrypt: decrypt failed, 0x%lx", LogCode(code));
        return AsFailure(code);
    }
    count = std::min(count, static_cast<DWORD>(length));
    if (CryptStatus status = CheckPlainLength("WinCrypt", static_cast<int>(count), plainLength))
        return status;
    *outLength = static_cast<int>(count);
    std::memmove(destination, source, count); // the host may restore into the buffer itself
    LogTrace("WinCrypt::Decrypt: done %d>%d", length, static_cast<int>(count));
    return kStatusSuccess;
}
