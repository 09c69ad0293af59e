// The GCM engine's key and message as a peer without the module's code makes and reads them,
// with OpenSSL's PBKDF2 and AES-256-GCM: key = PBKDF2-HMAC-SHA256(password, "VEVAZErizir
// AES-256-GCM 1", 600,000 iterations, 32 bytes); message = a3 47, the 12-byte nonce, the
// ciphertext, the 16-byte GCM tag, the first two bytes authenticated. For the fuzz harnesses'
// models, beside the module's own code.
#pragma once

#include <string>
#include <vector>

#include <openssl/evp.h>

namespace test {

constexpr int kGcmOverheadBytes = 30;

// The key of `password` (the text that SetParams stores: before its first comma).
inline std::vector<unsigned char> GcmKeyOf(const std::string& password) {
    static const char kSalt[] = "VEVAZErizir AES-256-GCM 1";
    std::vector<unsigned char> key(32);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(kSalt), sizeof kSalt - 1, 600000,
                          EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
        key.clear();
    return key;
}

// The plain bytes of the `size` bytes at `message` under `key`, into `plain`; false when they are
// no message of that key as it was made.
inline bool GcmOpen(const std::vector<unsigned char>& key, const unsigned char* message, long size,
                    std::vector<unsigned char>* plain) {
    if (key.size() != 32 || size < kGcmOverheadBytes || message[0] != 0xA3 || message[1] != 0x47)
        return false;
    const long length = size - kGcmOverheadBytes;
    plain->assign(static_cast<size_t>(length) + 1, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, end = 0;
    bool open =
        ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), message + 2) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &n, message, 2) == 1 &&
        EVP_DecryptUpdate(ctx, plain->data(), &n, message + 14, static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<unsigned char*>(message + size - 16)) == 1 &&
        EVP_DecryptFinal_ex(ctx, plain->data() + n, &end) == 1;
    EVP_CIPHER_CTX_free(ctx);
    plain->resize(static_cast<size_t>(length));
    return open;
}

} // namespace test
