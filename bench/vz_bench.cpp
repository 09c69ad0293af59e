// Throughput of the built module, loaded by path as a host loads it, beside the limit of the
// same work done directly in this program: for the two CBC engines AES-256-CBC over OpenSSL EVP
// with pre-keyed contexts, a new IV and EVP_Cipher on the blocks per message (EVP), beside it
// EVP's per-message Init, Update and Final (EVP.InitUpdateFinal) and the CPU's own AES
// instructions (AES-NI, the bound); for the GCM engine AES-256-GCM over EVP with pre-keyed
// contexts, a new nonce, the tag as authenticated data and the GCM tag per message (EVP.GCM);
// memcpy for the pass-through engine. Beside them, the cost of making an object, and of the GCM
// engine's key derivation. bench/run.sh runs it with repetitions and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "AesNi.h"
#include "HostCalls.h"
#include "Padded.h"
#include "VEVAZErizir.h"
#include "crypt/FixedIV.h"
#include "loader/DsmModule.h"
#include "platform/System.h"
#include "support/EngineNames.h"
#include "support/GcmModel.h"
#include "support/Hex.h"

namespace {

using bench::Die;
using bench::HostBuffers;
using bench::kSizes;
using bench::ObjectCalls;
using bench::Restore;
using bench::RoundTrip;

constexpr int kThreadSizes[] = {1024, 65536};
constexpr int kMaxThreads = 8;

using test::EngineId;
using test::kCng;
using test::kEngineCount;
using test::kEngines;
using test::kGcm;

const char kPassword[] = "password";

// The module's exports, resolved by name.
DsmModule M;

// One object of each engine for each thread, made before any benchmark runs.
IPlugin* Objects[kEngineCount][kMaxThreads];

// The AES keys of the engines: the first 16 key bytes twice, the SHA-256 of them, and the GCM
// engine's key derived from the password.
unsigned char CngKey[32];
unsigned char CryptoApiKey[32];
std::vector<unsigned char> GcmKey;

void LoadModule(const std::string& path) {
    std::string error;
    if (!M.Load(path, &error))
        Die(error);
}

void SelectEngine(EngineId engine) {
    setenv("VEVAZERIZIR_TRACE", test::Trace(kEngines[engine]).c_str(), 1);
    M.InitLogFlags(); // re-reads the variable; the next object uses its engine
}

// A pre-keyed AES-256-CBC context per direction: the key schedule is done once.
struct EvpContexts {
    explicit EvpContexts(const unsigned char* key) {
        if (!enc || !dec ||
            EVP_EncryptInit_ex(enc, EVP_aes_256_cbc(), nullptr, key, FixedIV) != 1 ||
            EVP_DecryptInit_ex(dec, EVP_aes_256_cbc(), nullptr, key, FixedIV) != 1)
            Die("EVP key setup failed");
    }
    ~EvpContexts() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
    EvpContexts(const EvpContexts&) = delete;
    EvpContexts& operator=(const EvpContexts&) = delete;

    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
};

// Whole blocks through a context, continuing its chain.
struct EvpBlocks {
    EVP_CIPHER_CTX* context;
    bool operator()(const unsigned char* in, int bytes, unsigned char* out) const {
        return EVP_Cipher(context, out, in, static_cast<unsigned>(bytes)) > 0;
    }
};

// The limit: per message only a new IV and EVP_Cipher on whole blocks, the padding made and
// checked by hand. The contexts keep their padding on, which EVP_Cipher ignores: a context
// with it turned off (EVP_CIPHER_CTX_set_padding) takes a new IV about 25 ns slower.
struct EvpKey {
    explicit EvpKey(const unsigned char* key) : c(key) {}

    // Encrypts one message from FixedIV; returns its length, or -1.
    int Encrypt(const unsigned char* plain, int size, unsigned char* out) {
        if (EVP_CipherInit_ex(c.enc, nullptr, nullptr, nullptr, FixedIV, -1) != 1)
            return -1;
        return bench::EncryptPadded(EvpBlocks{c.enc}, plain, size, out);
    }
    // Decrypts one message from FixedIV; returns the plain length, or -1.
    int Decrypt(const unsigned char* message, int size, unsigned char* out) {
        if (EVP_CipherInit_ex(c.dec, nullptr, nullptr, nullptr, FixedIV, -1) != 1)
            return -1;
        return bench::DecryptPadded(EvpBlocks{c.dec}, message, size, out);
    }

    EvpContexts c;
};

// The old baseline: the same contexts, and per message EVP's Init with the IV, Update and
// Final, which pads and checks the padding.
struct EvpInitUpdateFinal {
    explicit EvpInitUpdateFinal(const unsigned char* key) : c(key) {}

    int Encrypt(const unsigned char* plain, int size, unsigned char* out) {
        int n1 = 0, n2 = 0;
        if (EVP_EncryptInit_ex(c.enc, nullptr, nullptr, nullptr, FixedIV) != 1 ||
            EVP_EncryptUpdate(c.enc, out, &n1, plain, size) != 1 ||
            EVP_EncryptFinal_ex(c.enc, out + n1, &n2) != 1)
            return -1;
        return n1 + n2;
    }
    int Decrypt(const unsigned char* message, int size, unsigned char* out) {
        int n1 = 0, n2 = 0;
        if (EVP_DecryptInit_ex(c.dec, nullptr, nullptr, nullptr, FixedIV) != 1 ||
            EVP_DecryptUpdate(c.dec, out, &n1, message, size) != 1 ||
            EVP_DecryptFinal_ex(c.dec, out + n1, &n2) != 1)
            return -1;
        return n1 + n2;
    }

    EvpContexts c;
};

// The GCM engine's limit: pre-keyed AES-256-GCM contexts, and per message what any GCM sender
// and receiver does: a new nonce (a sender number and a count, as the module's), the message's
// tag as authenticated data, the ciphertext and the GCM tag. Its messages are the module's
// layout behind the tag: nonce, ciphertext, GCM tag.
struct EvpGcmKey {
    explicit EvpGcmKey(const unsigned char*) {
        if (!enc || !dec ||
            EVP_EncryptInit_ex(enc, EVP_aes_256_gcm(), nullptr, GcmKey.data(), nullptr) != 1 ||
            EVP_DecryptInit_ex(dec, EVP_aes_256_gcm(), nullptr, GcmKey.data(), nullptr) != 1)
            Die("EVP GCM key setup failed");
        std::memset(nonce, 0x5A, sizeof nonce);
    }
    ~EvpGcmKey() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
    EvpGcmKey(const EvpGcmKey&) = delete;
    EvpGcmKey& operator=(const EvpGcmKey&) = delete;

    // One message's nonce, ciphertext and GCM tag; returns its length, or -1.
    int Encrypt(const unsigned char* plain, int size, unsigned char* out) {
        ++count;
        std::memcpy(nonce + 8, &count, sizeof count);
        std::memcpy(out, nonce, sizeof nonce);
        int n = 0;
        if (EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce) != 1 ||
            EVP_EncryptUpdate(enc, nullptr, &n, kTag, sizeof kTag) != 1 ||
            (size > 0 && EVP_EncryptUpdate(enc, out + 12, &n, plain, size) != 1) ||
            EVP_EncryptFinal_ex(enc, out + 12 + size, &n) != 1 ||
            EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, out + 12 + size) != 1)
            return -1;
        return size + 28;
    }
    // The plain length of a message, or -1 when it is not authentic.
    int Decrypt(const unsigned char* message, int length, unsigned char* out) {
        int n = 0, size = length - 28;
        if (size < 0 || EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, message) != 1 ||
            EVP_DecryptUpdate(dec, nullptr, &n, kTag, sizeof kTag) != 1 ||
            (size > 0 && EVP_DecryptUpdate(dec, out, &n, message + 12, size) != 1) ||
            EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16,
                                const_cast<unsigned char*>(message + 12 + size)) != 1 ||
            EVP_DecryptFinal_ex(dec, out + size, &n) != 1)
            return -1;
        return size;
    }

    static constexpr unsigned char kTag[2] = {0xA3, 0x47};
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    unsigned char nonce[12];
    uint32_t count = 0;
};

// The key bytes of each way of doing an engine's work.
template <typename Key> const unsigned char* KeyOf() {
    return CngKey;
}
template <> const unsigned char* KeyOf<EvpGcmKey>() {
    return GcmKey.data();
}

// The buffer calls on the process-wide object, through the exports.
struct ExportCalls {
    unsigned char* Transform(unsigned char* d, int n, int* o) { return M.TransformBuffer(d, n, o); }
    unsigned char* Restore(unsigned char* d, int n, int* o) { return M.RestoreBuffer(d, n, o); }
};

void SetBytes(benchmark::State& state, int size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Round trips on `calls`; the buffers reach their size before the timing starts.
template <typename Calls> void TimeRoundTrips(benchmark::State& state, Calls& calls, int size) {
    HostBuffers b(size);
    RoundTrip(calls, b, size);
    for (auto _ : state) {
        if (!RoundTrip(calls, b, size)) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

// --- The module, one thread, an object of its own -------------------------------------------

void ModuleTransform(benchmark::State& state, EngineId engine, int size) {
    ObjectCalls calls{Objects[engine][0]};
    HostBuffers b(size);
    RoundTrip(calls, b, size); // the buffers reach their size outside the timing
    for (auto _ : state) {
        int length = 0;
        unsigned char* message = calls.Transform(b.plain, size, &length);
        benchmark::DoNotOptimize(message);
        if (!message) {
            state.SkipWithError("TransformBuffer failed");
            break;
        }
    }
    SetBytes(state, size);
}

void ModuleRestore(benchmark::State& state, EngineId engine, int size) {
    ObjectCalls calls{Objects[engine][0]};
    HostBuffers b(size);
    int length = 0;
    unsigned char* sent = calls.Transform(b.plain, size, &length);
    std::memcpy(b.wire, sent, static_cast<size_t>(length)); // read from there, as the limit does
    RoundTrip(calls, b, size);
    for (auto _ : state) {
        if (Restore(calls, b.wire, length, size, b.out) != size) {
            state.SkipWithError("RestoreBuffer failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

void ModuleRoundTrip(benchmark::State& state, EngineId engine, int size) {
    ObjectCalls calls{Objects[engine][0]};
    TimeRoundTrips(state, calls, size);
}

// --- The limits ------------------------------------------------------------------------------

// The same work without the module, for each way of doing it (EvpKey, EvpInitUpdateFinal,
// AesNi): the restore makes the same read copy as the module's.
template <typename Key> void KeyTransform(benchmark::State& state, int size) {
    Key key(KeyOf<Key>());
    HostBuffers b(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(key.Encrypt(b.plain, size, b.wire));
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

template <typename Key> void KeyRestore(benchmark::State& state, int size) {
    Key key(KeyOf<Key>());
    HostBuffers b(size);
    int length = key.Encrypt(b.plain, size, b.wire);
    for (auto _ : state) {
        std::memcpy(b.rx, b.wire, static_cast<size_t>(length)); // the read
        if (key.Decrypt(b.rx, length, b.out) != size) {
            state.SkipWithError("decryption failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

template <typename Key> inline bool KeyRoundTrip(Key& key, HostBuffers& b, int size) {
    int length = key.Encrypt(b.plain, size, b.wire);
    if (length < 0)
        return false;
    std::memcpy(b.rx, b.wire, static_cast<size_t>(length)); // the read
    return key.Decrypt(b.rx, length, b.out) == size;
}

template <typename Key> void KeyRoundTripBench(benchmark::State& state, int size) {
    Key key(KeyOf<Key>());
    HostBuffers b(size);
    for (auto _ : state) {
        if (!KeyRoundTrip(key, b, size)) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

template <typename Key> void RegisterKey(const std::string& name) {
    using benchmark::RegisterBenchmark;
    for (int size : kSizes) {
        std::string s = "/" + std::to_string(size);
        RegisterBenchmark((name + "/Transform" + s).c_str(), KeyTransform<Key>, size);
        RegisterBenchmark((name + "/Restore" + s).c_str(), KeyRestore<Key>, size);
        RegisterBenchmark((name + "/RoundTrip" + s).c_str(), KeyRoundTripBench<Key>, size);
    }
}

void MemcpyTransform(benchmark::State& state, int size) {
    HostBuffers b(size);
    for (auto _ : state) {
        std::memcpy(b.wire, b.plain, static_cast<size_t>(size));
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

void MemcpyRestore(benchmark::State& state, int size) {
    HostBuffers b(size);
    std::memcpy(b.wire, b.plain, static_cast<size_t>(size));
    for (auto _ : state) {
        std::memcpy(b.rx, b.wire, static_cast<size_t>(size)); // the read
        std::memcpy(b.out, b.rx, static_cast<size_t>(size));
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

void MemcpyRoundTrip(benchmark::State& state, int size) {
    HostBuffers b(size);
    for (auto _ : state) {
        std::memcpy(b.wire, b.plain, static_cast<size_t>(size));
        std::memcpy(b.rx, b.wire, static_cast<size_t>(size)); // the read
        std::memcpy(b.out, b.rx, static_cast<size_t>(size));
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

// --- Threads: round trips of the CNG engine ---------------------------------------------------

// Each thread on an object of its own.
void ThreadsOwnObject(benchmark::State& state, int size) {
    ObjectCalls calls{Objects[kCng][state.thread_index()]};
    TimeRoundTrips(state, calls, size);
}

// Every thread on the process-wide object, through the exports.
void ThreadsSharedObject(benchmark::State& state, int size) {
    ExportCalls calls;
    TimeRoundTrips(state, calls, size);
}

// The limit: each thread with a key of its own.
void ThreadsEvp(benchmark::State& state, int size) {
    EvpKey key(CngKey);
    HostBuffers b(size);
    for (auto _ : state) {
        if (!KeyRoundTrip(key, b, size)) {
            state.SkipWithError("EVP round trip failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

// --- Logging ---------------------------------------------------------------------------------

// Startup() does nothing but one LogTrace call, with the log closed here.
void LogTraceClosed(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(M.Startup());
}

// The floor of any export call: one that does not log.
void ExportCallFloor(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(M.SupportsPluginStreaming());
}

// The floor of any buffer call on an object: FreeBuffer(NULL) logs (closed) and looks up the
// thread's record, as every buffer call does, and then has nothing to free.
void ObjectCallFloor(benchmark::State& state) {
    IPlugin* object = Objects[kCng][0];
    for (auto _ : state) {
        object->FreeBuffer(nullptr);
        benchmark::ClobberMemory();
    }
}

// --- Objects ---------------------------------------------------------------------------------

// Making and destroying an object of `engine`, whose key is ready: for the GCM engine derived
// already (again outside the timing, when a run of ObjectDerive took another password).
void ObjectConstruct(benchmark::State& state, EngineId engine) {
    SelectEngine(engine);
    if (IPlugin* warm = M.CreatePluginInterface()) {
        DestroyPluginInterface(warm);
        for (auto _ : state) {
            IPlugin* object = M.CreatePluginInterface();
            if (!object) {
                state.SkipWithError("CreatePluginInterface failed");
                break;
            }
            DestroyPluginInterface(object);
        }
    } else {
        state.SkipWithError("CreatePluginInterface failed");
    }
    SelectEngine(kCng); // the shared object, made on the first export call, uses CNG
}

// The first object of a new password, for an engine that derives its key: the derivation, then
// the object.
void ObjectDerive(benchmark::State& state, EngineId engine) {
    SelectEngine(engine);
    long passwords = 0;
    for (auto _ : state) {
        M.SetParams(nullptr, ("password " + std::to_string(++passwords)).c_str());
        IPlugin* object = M.CreatePluginInterface();
        if (!object) {
            state.SkipWithError("CreatePluginInterface failed");
            break;
        }
        DestroyPluginInterface(object);
    }
    M.SetParams(nullptr, kPassword);
    SelectEngine(kCng);
}

// --- Set-up ----------------------------------------------------------------------------------

// The limits and the bound do the module's work: for each size, the module's message is the
// engine's tag followed by what each of them (or memcpy) makes of the same plain text, and each
// restores the plain text from it.
template <typename Key>
void CheckKey(const char* name, const unsigned char* keyBytes, const std::string& label,
              const unsigned char* body, int length, HostBuffers& b, int size) {
    Key key(keyBytes);
    int n = key.Encrypt(b.plain, size, b.wire);
    if (n != length || std::memcmp(b.wire, body, static_cast<size_t>(n)) != 0)
        Die(label + ": the module's message for " + std::to_string(size) + " bytes differs from " +
            name + "'s: " + test::ToHex(body, length < 32 ? length : 32) + " vs " +
            test::ToHex(b.wire, n < 32 ? (n < 0 ? 0 : n) : 32));
    std::memset(b.out, 0, b.size);
    if (key.Decrypt(body, length, b.out) != size || std::memcmp(b.out, b.plain, b.size) != 0)
        Die(label + ": " + name + " does not restore the module's message of " +
            std::to_string(size) + " bytes");
}

// The GCM engine's messages and the limit's differ in their nonces: the limit opens the
// module's, and the module restores the limit's.
void CheckSameGcmWork(const std::string& label, ObjectCalls& calls, const unsigned char* body,
                      int length, HostBuffers& b, int size) {
    static EvpGcmKey key(GcmKey.data()); // one sender, whose count goes up from size to size
    std::memset(b.out, 0, b.size);
    if (key.Decrypt(body, length, b.out) != size || std::memcmp(b.out, b.plain, b.size) != 0)
        Die(label + ": EVP.GCM does not open the module's message of " + std::to_string(size) +
            " bytes");
    std::vector<unsigned char> message(static_cast<size_t>(size) + 30);
    std::memcpy(message.data(), EvpGcmKey::kTag, 2);
    if (key.Encrypt(b.plain, size, message.data() + 2) != size + 28 ||
        Restore(calls, message.data(), size + 30, size, b.out) != size ||
        std::memcmp(b.out, b.plain, b.size) != 0)
        Die(label + ": the module does not restore EVP.GCM's message of " + std::to_string(size) +
            " bytes");
}

void CheckSameWork() {
    const unsigned char* keys[kEngineCount] = {}; // null: memcpy
    keys[kCng] = CngKey;
    keys[test::kCryptoApi] = CryptoApiKey;
    for (int e = 0; e < kEngineCount; ++e) {
        ObjectCalls calls{Objects[e][0]};
        const std::string label = kEngines[e].label;
        for (int size : kSizes) {
            HostBuffers b(size);
            int length = 0;
            unsigned char* message = calls.Transform(b.plain, size, &length);
            if (!message)
                Die(label + ": TransformBuffer failed");
            int tag = kEngines[e].tag ? 2 : 0;
            if (length < tag || (tag && (message[0] | message[1] << 8) != kEngines[e].tag))
                Die(label + ": the module's message has not the engine's tag");
            std::vector<unsigned char> body(message + tag, message + length);
            int n = length - tag;
            if (kEngines[e].authenticates) {
                CheckSameGcmWork(label, calls, body.data(), n, b, size);
            } else if (keys[e]) {
                CheckKey<EvpKey>("EVP", keys[e], label, body.data(), n, b, size);
                CheckKey<EvpInitUpdateFinal>("EVP.InitUpdateFinal", keys[e], label, body.data(), n,
                                             b, size);
                if (bench::HasAesNi())
                    CheckKey<bench::AesNi>("AES-NI", keys[e], label, body.data(), n, b, size);
            } else if (n != size || std::memcmp(body.data(), b.plain, b.size) != 0) {
                Die(label + ": the module's message differs from the plain text");
            }
            if (!RoundTrip(calls, b, size) || std::memcmp(b.out, b.plain, b.size) != 0)
                Die(label + ": round trip changed the text");
        }
    }
}

void MakeObjects() {
    if (M.SetParams(nullptr, kPassword) != 1)
        Die("SetParams refused the key");
    for (int e = 0; e < kEngineCount; ++e) {
        SelectEngine(static_cast<EngineId>(e));
        for (auto& object : Objects[e]) {
            object = M.CreatePluginInterface();
            if (!object)
                Die(std::string("CreatePluginInterface failed for ") + kEngines[e].label);
        }
    }
    SelectEngine(kCng); // the shared object, made on the first export call, uses CNG
}

void MakeKeys() {
    unsigned char keyBytes[16] = {};
    std::memcpy(keyBytes, kPassword, sizeof kPassword - 1);
    for (int j = 0; j < 32; ++j)
        CngKey[j] = keyBytes[j % 16];
    unsigned int n = 0;
    if (EVP_Digest(keyBytes, sizeof keyBytes, CryptoApiKey, &n, EVP_sha256(), nullptr) != 1)
        Die("SHA-256 failed");
    GcmKey = test::GcmKeyOf(kPassword);
    if (GcmKey.empty())
        Die("PBKDF2 failed");
}

void Register() {
    using benchmark::RegisterBenchmark;
    for (int e = 0; e < kEngineCount; ++e) {
        auto engine = static_cast<EngineId>(e);
        std::string name = kEngines[e].label;
        for (int size : kSizes) {
            std::string s = "/" + std::to_string(size);
            RegisterBenchmark((name + "/Transform" + s).c_str(), ModuleTransform, engine, size);
            // An engine that authenticates takes each message once: its restore alone cannot
            // repeat one.
            if (!kEngines[e].authenticates)
                RegisterBenchmark((name + "/Restore" + s).c_str(), ModuleRestore, engine, size);
            RegisterBenchmark((name + "/RoundTrip" + s).c_str(), ModuleRoundTrip, engine, size);
        }
    }
    RegisterKey<EvpKey>("EVP");
    RegisterKey<EvpInitUpdateFinal>("EVP.InitUpdateFinal");
    RegisterKey<EvpGcmKey>("EVP.GCM");
    if (bench::HasAesNi())
        RegisterKey<bench::AesNi>("AES-NI");
    for (int size : kSizes) {
        std::string s = "/" + std::to_string(size);
        RegisterBenchmark(("memcpy/Transform" + s).c_str(), MemcpyTransform, size);
        RegisterBenchmark(("memcpy/Restore" + s).c_str(), MemcpyRestore, size);
        RegisterBenchmark(("memcpy/RoundTrip" + s).c_str(), MemcpyRoundTrip, size);
    }
    for (int size : kThreadSizes) {
        std::string s = "/" + std::to_string(size);
        for (int threads = 1; threads <= kMaxThreads; threads *= 2) {
            RegisterBenchmark(("Threads/CNG.Own" + s).c_str(), ThreadsOwnObject, size)
                ->Threads(threads)
                ->UseRealTime();
            RegisterBenchmark(("Threads/CNG.Shared" + s).c_str(), ThreadsSharedObject, size)
                ->Threads(threads)
                ->UseRealTime();
            RegisterBenchmark(("Threads/EVP" + s).c_str(), ThreadsEvp, size)
                ->Threads(threads)
                ->UseRealTime();
        }
    }
    for (int e = 0; e < kEngineCount; ++e) {
        auto engine = static_cast<EngineId>(e);
        std::string name = std::string("Objects/") + kEngines[e].label;
        RegisterBenchmark((name + ".Construct").c_str(), ObjectConstruct, engine);
        if (kEngines[e].authenticates)
            RegisterBenchmark((name + ".Derive").c_str(), ObjectDerive, engine)
                ->Unit(benchmark::kMillisecond);
    }
    RegisterBenchmark("Log/LogTraceClosed.Startup", LogTraceClosed);
    RegisterBenchmark("Log/ExportCallFloor.SupportsPluginStreaming", ExportCallFloor);
    RegisterBenchmark("Log/ObjectCallFloor.FreeBuffer", ObjectCallFloor);
}

} // namespace

void bench::Die(const std::string& message) {
    std::fprintf(stderr, "vz_bench: %s\n", message.c_str());
    std::exit(2);
}

int main(int argc, char** argv) {
    // --module=PATH, then VEVAZERIZIR_MODULE, then the module of this build.
    std::string module = VZ_DEFAULT_MODULE;
    if (const char* path = std::getenv("VEVAZERIZIR_MODULE"))
        module = path;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--module=", 9) == 0)
            module = argv[i] + 9;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    LoadModule(module);
    benchmark::AddCustomContext("module", module);
    // Each engine's limit, the old baseline beside it and the bound, for bench/ratios.py: the
    // CBC engines have all three, the GCM engine its limit alone.
    const char *limits[kEngineCount], *baselines[kEngineCount], *bounds[kEngineCount];
    for (int e = 0; e < kEngineCount; ++e) {
        const bool cbc = kEngines[e].encrypts && !kEngines[e].authenticates;
        limits[e] = kEngines[e].authenticates ? "EVP.GCM" : cbc ? "EVP" : "memcpy";
        baselines[e] = cbc ? "EVP.InitUpdateFinal" : nullptr;
        bounds[e] = cbc && bench::HasAesNi() ? "AES-NI" : nullptr;
    }
    benchmark::AddCustomContext("engines", bench::EngineNames(limits));
    benchmark::AddCustomContext("baselines", bench::EngineNames(baselines));
    benchmark::AddCustomContext("bounds", bench::EngineNames(bounds));
    MakeKeys();
    MakeObjects();
    CheckSameWork();
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
