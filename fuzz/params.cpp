// Arbitrary parameter texts through SetParams, then GetParams, then a round trip through a new
// plug-in object. The harness keeps its own model of the stored key, and checks every message
// against AES-256-CBC computed here with OpenSSL from that key, so a key that is cut, padded or
// read wrongly shows as a wrong message, not only as a failed round trip.
//
// Input: one byte of options, then the text (it ends at its first zero byte, as a C text does).
//   options bits 0-1  engine of the object: its place in the engines' table (crypt/Engines.h);
//                     for an engine that authenticates, the default engine: each new password
//                     costs it a derivation of 600,000 iterations, most of a second under the
//                     sanitizers, where an input of the others takes microseconds. The restore
//                     harness, the unit tests (passwords of 1 to 127 bytes, not ASCII, with a
//                     comma) and the module tests cover its key.
//   options bit 2     a host handle is passed (the call must change nothing)
//   options bit 3     the text pointer is null
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "VEVAZErizir.h"
#include "crypt/Engines.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

// The first block of the built-in initial vector, as every peer must know it.
const unsigned char kIV[16] = {0xc4, 0x36, 0x48, 0x66, 0x3b, 0x64, 0x4e, 0xac,
                               0xa9, 0x53, 0x2d, 0xeb, 0x4e, 0xe5, 0x0a, 0xaa};

bool haveKey = false;
std::string storedKey; // the model: what SetParams should have stored

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "params: %s: %s\n", what, detail.c_str());
    std::abort();
}

std::vector<unsigned char> Aes256Cbc(const unsigned char* key, const unsigned char* plain,
                                     int size) {
    std::vector<unsigned char> out(static_cast<size_t>(size) + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, kIV) != 1 ||
        EVP_EncryptUpdate(ctx, out.data(), &n1, plain, size) != 1 ||
        EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) != 1)
        Fail("OpenSSL", "reference encryption failed");
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// The message each engine must send for `plain` under the modelled key: the CBC engines use the
// key's first 16 bytes (zeros behind a shorter key), CNG twice over, CryptoAPI through SHA-256;
// the tagged engines put their tag, low byte first, in front.
std::vector<unsigned char> ExpectedMessage(CryptEngine engine, const unsigned char* plain,
                                           int size) {
    unsigned char key16[16] = {};
    if (haveKey)
        std::memcpy(key16, storedKey.data(), storedKey.size() < 16 ? storedKey.size() : 16);
    std::vector<unsigned char> message;
    unsigned char key32[32];
    switch (engine) {
    case CryptEngine::NoCrypt:
        message = {0xA3, 0x17};
        message.insert(message.end(), plain, plain + size);
        return message;
    case CryptEngine::WinCrypt:
        SHA256(key16, sizeof key16, key32);
        break;
    case CryptEngine::CNGWinCrypt:
        std::memcpy(key32, key16, 16);
        std::memcpy(key32 + 16, key16, 16);
        message = {0xA3, 0x21};
        break;
    case CryptEngine::CNGGcmCrypt: // not chosen (see the top)
        break;
    }
    std::vector<unsigned char> cipher = Aes256Cbc(key32, plain, size);
    message.insert(message.end(), cipher.begin(), cipher.end());
    return message;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("VEVAZERIZIR_TRACE"); // no log: the harness sets the engine bits itself
    LoadTraceFlags();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    unsigned options = data[0];
    static_assert(kCryptEngineCount <= 4, "two bits of the options choose the engine");
    auto engine = static_cast<CryptEngine>((options & 3) % kCryptEngineCount);
    if (RowOf(engine).authenticates)
        engine = EngineForFlags(0);
    // The text in a host buffer of its exact size, zero-terminated.
    size_t textSize = size - 1;
    std::unique_ptr<char[]> text(new char[textSize + 1]);
    std::memcpy(text.get(), data + 1, textSize);
    text[textSize] = '\0';
    const char* params = options & 8 ? nullptr : text.get();
    int hostHandle = 0;

    int result = SetParams(options & 4 ? &hostHandle : nullptr, params);
    int expected = 1;
    if (!(options & 4)) {
        haveKey = false;
        storedKey.clear();
        if (!params) {
            expected = -1;
        } else {
            std::string part(params);
            part = part.substr(0, part.find(','));
            if (part.size() > 127) {
                expected = -1;
            } else {
                storedKey = part;
                haveKey = !part.empty();
            }
        }
    }
    if (result != expected)
        Fail("SetParams result", std::to_string(result) + " for " + std::to_string(expected));
    const char* answer = GetParams();
    std::string wanted = haveKey ? storedKey : "VNCPasswordNeeded";
    if (!answer || wanted != answer)
        Fail("GetParams", answer ? answer : "(null)");

    // A new object takes the key as it is now; its message must match the reference.
    TraceFlags.store(RowOf(engine).traceBit);
    IPlugin* plugin = CreatePluginInterface();
    if (!plugin)
        Fail("CreatePluginInterface", "no object");
    int plainSize = static_cast<int>(textSize < 300 ? textSize : 300);
    std::unique_ptr<unsigned char[]> plain(new unsigned char[plainSize > 0 ? plainSize : 1]);
    std::memcpy(plain.get(), data + 1, static_cast<size_t>(plainSize));
    int length = -1;
    unsigned char* sent = plugin->TransformBuffer(plain.get(), plainSize, &length);
    std::vector<unsigned char> reference = ExpectedMessage(engine, plain.get(), plainSize);
    if (!sent || length != static_cast<int>(reference.size()) ||
        std::memcmp(sent, reference.data(), reference.size()) != 0)
        Fail("message differs from the reference", RowOf(engine).name);

    int toRead = -1;
    unsigned char* restore = plugin->RestoreBuffer(nullptr, plainSize, &toRead);
    if (!restore || toRead != length)
        Fail("first phase", std::to_string(toRead));
    std::memcpy(restore, reference.data(), reference.size());
    std::unique_ptr<unsigned char[]> back(new unsigned char[static_cast<size_t>(toRead)]);
    int restored = -1;
    plugin->RestoreBuffer(back.get(), toRead, &restored);
    if (restored != plainSize || std::memcmp(back.get(), plain.get(), plainSize) != 0)
        Fail("round trip", std::to_string(restored));
    delete plugin;
    return 0;
}
