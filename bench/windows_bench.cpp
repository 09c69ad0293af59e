// Throughput of the built Windows module, loaded by path as a host loads it, beside the same
// work done directly with the platform's services in this program: BCryptEncrypt and
// BCryptDecrypt on one imported key for the CNG engine, the same in GCM mode with a new nonce per
// message for the GCM engine, CryptEncrypt and CryptDecrypt on one key for the CryptoAPI engine
// (with the IV set and the in-place copy that every message needs), memcpy for the pass-through
// engine; and for the CBC engines the CPU's own AES instructions (AES-NI, the bound). Beside
// them, the cost of making an object, and of the GCM engine's key derivation. Each case of the
// module, its limit and its bound run in turns in this one process; a case's ratios are the medians
// of the ratios of its turns, so that what the machine does meanwhile (Wine's server, other
// programs) touches all sides alike.
//
//   vz_windows_bench [--module=PATH] [--quick] [--filter=TEXT]
//
// --quick: short turns, three of them, at 16 B, 1 KiB and 16 KiB; --filter: only the cases
// whose name holds TEXT. The module is PATH, else VEVAZERIZIR_MODULE, else this build's. The
// result goes to standard output as JSON in Google Benchmark's layout, which bench/ratios.py
// reads. Exit status 1 when a case reported an error (the JSON says which), 2 when the set-up
// failed.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AesNi.h"
#include "HostCalls.h"
#include "Padded.h"
#include "VEVAZErizir.h"
#include "crypt/FixedIV.h"
#include "loader/DsmModule.h"
#include "loader/HostOs.h"
#include "support/EngineNames.h"
#include "support/Hex.h"

namespace {

using bench::HostBuffers;
using bench::ObjectCalls;
using bench::Restore;
using bench::RoundTrip;
using test::EngineId;
using test::kEngineCount;
using test::kEngines;
using Clock = std::chrono::steady_clock;

const char kPassword[] = "password";

// How long each side of a case runs in one turn, and how many turns a case has.
struct Plan {
    double turnSeconds = 0.025;
    int turns = 15;
    std::vector<int> sizes{bench::kSizes, bench::kSizes + sizeof bench::kSizes / sizeof(int)};
    std::string filter;
};
Plan Settings;

// The module's exports, resolved by name, and an object of each engine.
DsmModule M;
std::unique_ptr<DsmPlugin> Objects[kEngineCount];

// The AES keys of the engines: the first 16 key bytes twice, the SHA-256 of them, and the GCM
// engine's key derived from the password (with CNG's own PBKDF2).
unsigned char CngKey[32];
unsigned char CryptoApiKey[32];
unsigned char GcmKey[32];

// Keeps the compiler from dropping or merging copies whose results nothing reads.
inline void Clobber() {
    asm volatile("" : : : "memory");
}

void SelectEngine(EngineId engine) {
    host::SetEnv("VEVAZERIZIR_TRACE", test::Trace(kEngines[engine]).c_str());
    M.InitLogFlags(); // re-reads the variable; the next object uses its engine
}

// --- The limits ------------------------------------------------------------------------------

// An AES-256 key imported into CNG once, in the chaining mode `mode` (BCRYPT_CHAIN_MODE_*).
struct ImportedCngKey {
    ImportedCngKey(const unsigned char* key, const wchar_t* mode, const char* failure) {
        struct {
            BCRYPT_KEY_DATA_BLOB_HEADER header;
            UCHAR key[32];
        } blob = {{BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1, 32}, {}};
        std::memcpy(blob.key, key, 32);
        ULONG modeSize = static_cast<ULONG>((std::wcslen(mode) + 1) * sizeof(wchar_t));
        if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0 ||
            BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)), modeSize,
                              0) < 0 ||
            BCryptImportKey(algorithm, nullptr, BCRYPT_KEY_DATA_BLOB, &handle, nullptr, 0,
                            reinterpret_cast<PUCHAR>(&blob), sizeof blob, 0) < 0)
            bench::Die(failure);
    }
    ~ImportedCngKey() {
        BCryptDestroyKey(handle);
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    ImportedCngKey(const ImportedCngKey&) = delete;
    ImportedCngKey& operator=(const ImportedCngKey&) = delete;

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
};

// AES-256-CBC with CNG as a host that keeps its key calls it, in the fastest of the forms that
// make the same messages: the key imported once, and per message one BCryptEncrypt or
// BCryptDecrypt with the IV. Under Wine 8 a call with BCRYPT_BLOCK_PADDING costs about 60 ns
// more than one without, so the padding is made and checked here: a message below 8 KiB is
// copied with its padding to where it goes and encrypted there (from 8 KiB up the copy costs
// what the padded call saves, and the padded call is used), and every decryption runs without
// padding and checks every padding byte. A call without padding whose IV equals the key's last
// IV continues that call's chain under Wine 8, so those calls take FixedIV with one of two masks
// in turn, put into the first plain block before and taken out of it after.
struct CngLimit {
    explicit CngLimit(const unsigned char* key)
        : cng(key, BCRYPT_CHAIN_MODE_CBC, "CNG key setup failed") {}

    // Encrypts one message from FixedIV; returns its length, or -1.
    int Encrypt(const unsigned char* plain, int size, unsigned char* out) {
        ULONG produced = 0;
        if (size >= kPaddedFrom) {
            std::memcpy(iv, FixedIV, sizeof iv);
            NTSTATUS rc =
                BCryptEncrypt(cng.handle, const_cast<PUCHAR>(plain), static_cast<ULONG>(size),
                              nullptr, iv, sizeof iv, out, static_cast<ULONG>(size + bench::kRoom),
                              &produced, BCRYPT_BLOCK_PADDING);
            return rc < 0 ? -1 : static_cast<int>(produced);
        }
        int length = size - size % bench::kBlock + bench::kBlock;
        std::memcpy(out, plain, static_cast<size_t>(size));
        std::memset(out + size, length - size, static_cast<size_t>(length - size));
        NextMask();
        Mask(out);
        NTSTATUS rc = BCryptEncrypt(cng.handle, out, static_cast<ULONG>(length), nullptr, iv,
                                    sizeof iv, out, static_cast<ULONG>(length), &produced, 0);
        return rc < 0 || produced != static_cast<ULONG>(length) ? -1 : length;
    }
    // Decrypts one message from FixedIV; returns the plain length, or -1.
    int Decrypt(unsigned char* cipher, int size, unsigned char* out) {
        return bench::DecryptPadded(
            [&](const unsigned char* in, int bytes, unsigned char* to) {
                NextMask();
                ULONG produced = 0;
                NTSTATUS rc = BCryptDecrypt(cng.handle, const_cast<PUCHAR>(in),
                                            static_cast<ULONG>(bytes), nullptr, iv, sizeof iv, to,
                                            static_cast<ULONG>(bytes), &produced, 0);
                Mask(to);
                return rc >= 0 && produced == static_cast<ULONG>(bytes);
            },
            cipher, size, out);
    }

    static constexpr int kPaddedFrom = 8192;

    // The IV of the next call without padding: FixedIV with the next of the two masks.
    void NextMask() {
        turn ^= 1;
        for (int i = 0; i < bench::kBlock; ++i)
            iv[i] = static_cast<unsigned char>(FixedIV[i] ^ kMasks[turn]);
    }
    // Puts the mask of the call into a first block, or takes it out.
    void Mask(unsigned char* block) const {
        for (int i = 0; i < bench::kBlock; ++i)
            block[i] ^= kMasks[turn];
    }

    static constexpr unsigned char kMasks[2] = {0x5A, 0xA5};
    ImportedCngKey cng;
    unsigned char iv[16];
    int turn = 0;
};

// AES-256-GCM with CNG as any sender and receiver calls it: one key imported once, and per
// message a new nonce (a sender number and a count, as the module's), the message's tag as
// authenticated data, the ciphertext and the GCM tag. Its messages are the module's layout behind
// the tag: nonce, ciphertext, GCM tag.
struct CngGcmLimit {
    explicit CngGcmLimit(const unsigned char* key)
        : cng(key, BCRYPT_CHAIN_MODE_GCM, "CNG GCM key setup failed") {
        std::memset(nonce, 0x5A, sizeof nonce);
    }

    static BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO Info(unsigned char* nonce, unsigned char* tag) {
        BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
        BCRYPT_INIT_AUTH_MODE_INFO(info);
        info.pbNonce = nonce;
        info.cbNonce = 12;
        info.pbAuthData = const_cast<unsigned char*>(kTag);
        info.cbAuthData = sizeof kTag;
        info.pbTag = tag;
        info.cbTag = 16;
        return info;
    }
    // One message's nonce, ciphertext and GCM tag; returns its length, or -1.
    int Encrypt(const unsigned char* plain, int size, unsigned char* out) {
        ++count;
        std::memcpy(nonce + 8, &count, sizeof count);
        std::memcpy(out, nonce, sizeof nonce);
        BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = Info(out, out + 12 + size);
        ULONG produced = 0;
        NTSTATUS rc =
            BCryptEncrypt(cng.handle, const_cast<PUCHAR>(plain), static_cast<ULONG>(size), &info,
                          nullptr, 0, out + 12, static_cast<ULONG>(size), &produced, 0);
        return rc < 0 ? -1 : size + 28;
    }
    // The plain length of a message, or -1 when it is not authentic.
    int Decrypt(unsigned char* message, int length, unsigned char* out) {
        int size = length - 28;
        if (size < 0)
            return -1;
        BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = Info(message, message + 12 + size);
        ULONG produced = 0;
        NTSTATUS rc = BCryptDecrypt(cng.handle, message + 12, static_cast<ULONG>(size), &info,
                                    nullptr, 0, out, static_cast<ULONG>(size), &produced, 0);
        return rc < 0 ? -1 : size;
    }

    static constexpr unsigned char kTag[2] = {0xA3, 0x47};
    ImportedCngKey cng;
    unsigned char nonce[12];
    uint32_t count = 0;
};

// AES-256-CBC with CryptoAPI: one imported key. Every message needs its IV set (a failed call
// leaves the key's chain state behind) and, as CryptoAPI encrypts in place, the plain text
// copied to where the message goes. The restore decrypts where the message was read.
struct CryptoApiLimit {
    explicit CryptoApiLimit(const unsigned char* key) {
        struct {
            BLOBHEADER header;
            DWORD size;
            BYTE key[32];
        } blob = {{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_AES_256}, 32, {}};
        std::memcpy(blob.key, key, 32);
        DWORD mode = CRYPT_MODE_CBC;
        if (!CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                  CRYPT_VERIFYCONTEXT) ||
            !CryptImportKey(provider, reinterpret_cast<BYTE*>(&blob), sizeof blob, 0, 0, &handle) ||
            !CryptSetKeyParam(handle, KP_MODE, reinterpret_cast<BYTE*>(&mode), 0))
            bench::Die("CryptoAPI key setup failed");
    }
    ~CryptoApiLimit() {
        CryptDestroyKey(handle);
        CryptReleaseContext(provider, 0);
    }
    CryptoApiLimit(const CryptoApiLimit&) = delete;
    CryptoApiLimit& operator=(const CryptoApiLimit&) = delete;

    int Encrypt(const unsigned char* plain, int size, unsigned char* out) {
        if (!CryptSetKeyParam(handle, KP_IV, FixedIV, 0))
            return -1;
        std::memcpy(out, plain, static_cast<size_t>(size));
        DWORD count = static_cast<DWORD>(size);
        if (!CryptEncrypt(handle, 0, TRUE, 0, out, &count, static_cast<DWORD>(size + bench::kRoom)))
            return -1;
        return static_cast<int>(count);
    }
    // Decrypts the message in place; returns the plain length, or -1.
    int Decrypt(unsigned char* message, int size) {
        DWORD count = static_cast<DWORD>(size);
        if (!CryptSetKeyParam(handle, KP_IV, FixedIV, 0) ||
            !CryptDecrypt(handle, 0, TRUE, 0, message, &count))
            return -1;
        return static_cast<int>(count);
    }

    HCRYPTPROV provider = 0;
    HCRYPTKEY handle = 0;
};

// --- Timing ----------------------------------------------------------------------------------

struct Result {
    explicit Result(std::string n) : name(std::move(n)) {}
    std::string name;
    double bytesPerSecond = 0; // 0: a count of calls
    double nanosecondsPerOp = 0;
    std::vector<std::pair<std::string, double>> ratios; // to the sides after it in its case
    std::string error;
};
std::vector<Result> Results;

// One side of a case: its name and its operation, a call that returns false when it failed.
struct Side {
    std::string name;
    void* op;
    double (*time)(void* op, long n); // seconds for n runs, negative when a run failed
};

// Seconds for `n` runs of `op`, or a negative value when a run failed.
template <typename Op> double Time(Op& op, long n) {
    Clock::time_point start = Clock::now();
    for (long i = 0; i < n; ++i) {
        if (!op())
            return -1;
        Clobber();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The loop of Time is made for each operation, so that it calls the operation directly.
template <typename Op> Side MakeSide(std::string name, Op& op) {
    return {std::move(name), &op, [](void* p, long n) { return Time(*static_cast<Op*>(p), n); }};
}

// The number of runs of a side that takes about a turn; 0 when a run failed.
long Calibrate(const Side& side) {
    long n = 1;
    for (;;) {
        double seconds = side.time(side.op, n);
        if (seconds < 0)
            return 0;
        if (seconds >= Settings.turnSeconds / 8 || n >= (1L << 30))
            return std::max(1L,
                            static_cast<long>(n * Settings.turnSeconds / std::max(seconds, 1e-9)));
        n *= 4;
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

bool Wanted(const std::string& name) {
    return Settings.filter.empty() || name.find(Settings.filter) != std::string::npos;
}

// Runs the sides of one case in turns, the first side rotating, and records each: its median
// speed, and the median of the turns' ratios of its speed to each later side's.
void Compare(int size, const std::vector<Side>& sides) {
    bool wanted = false;
    for (const Side& side : sides)
        wanted = wanted || Wanted(side.name);
    if (!wanted)
        return;
    size_t count = sides.size();
    std::vector<Result> results;
    std::vector<long> runs;
    bool failed = false;
    for (const Side& side : sides) {
        results.emplace_back(side.name);
        runs.push_back(Calibrate(side));
        if (runs.back() == 0) {
            results.back().error = "the call failed";
            failed = true;
        }
    }
    std::vector<std::vector<double>> rates(count);
    std::vector<std::vector<std::vector<double>>> ratios(count, rates);
    for (int turn = 0; turn < Settings.turns && !failed; ++turn) {
        std::vector<double> seconds(count);
        for (size_t k = 0; k < count && !failed; ++k) {
            size_t i = (turn + k) % count;
            seconds[i] = sides[i].time(sides[i].op, runs[i]);
            if (seconds[i] <= 0) {
                results[i].error = "a call failed while timed";
                failed = true;
            }
        }
        for (size_t i = 0; i < count && !failed; ++i)
            rates[i].push_back(static_cast<double>(size) * runs[i] / seconds[i]);
        for (size_t i = 0; i < count && !failed; ++i)
            for (size_t j = i + 1; j < count; ++j)
                ratios[i][j].push_back(rates[i].back() / rates[j].back());
    }
    for (size_t i = 0; i < count && !failed; ++i) {
        results[i].bytesPerSecond = Median(rates[i]);
        results[i].nanosecondsPerOp = 1e9 * size / results[i].bytesPerSecond;
        for (size_t j = i + 1; j < count; ++j)
            results[i].ratios.emplace_back(sides[j].name, Median(ratios[i][j]));
    }
    Results.insert(Results.end(), results.begin(), results.end());
}

// A call on its own: its median time per call over the turns.
template <typename Op> void TimeCalls(const std::string& name, Op op) {
    if (!Wanted(name))
        return;
    Result r(name);
    Side side = MakeSide(name, op);
    long n = Calibrate(side);
    std::vector<double> times;
    for (int turn = 0; n > 0 && turn < Settings.turns; ++turn) {
        double seconds = side.time(side.op, n);
        if (seconds < 0)
            break;
        times.push_back(1e9 * seconds / static_cast<double>(n));
    }
    if (n == 0 || static_cast<int>(times.size()) < Settings.turns)
        r.error = "the call failed";
    else
        r.nanosecondsPerOp = Median(times);
    Results.push_back(r);
}

// --- The cases -------------------------------------------------------------------------------

std::string CaseName(const char* side, const char* op, int size) {
    return std::string(side) + "/" + op + "/" + std::to_string(size);
}

// The bound of a CBC engine: AES-NI with the engine's key; none for the other engines, nor on a
// CPU without the AES instructions.
const char* BoundName(EngineId engine) {
    return kEngines[engine].encrypts && !kEngines[engine].authenticates && bench::HasAesNi()
               ? "AES-NI"
               : nullptr;
}

std::unique_ptr<bench::AesNi> MakeBound(EngineId engine) {
    if (!BoundName(engine))
        return nullptr;
    return std::make_unique<bench::AesNi>(engine == test::kCng ? CngKey : CryptoApiKey);
}

// One operation of a case: the module's side, the limit's and, when `bound` names it, the
// bound's, timed in turns.
template <typename ModuleOp, typename LimitOp, typename BoundOp>
void CompareOp(const char* op, int size, const char* label, const char* limit, const char* bound,
               ModuleOp moduleOp, LimitOp limitOp, BoundOp boundOp) {
    std::vector<Side> sides{MakeSide(CaseName(label, op, size), moduleOp),
                            MakeSide(CaseName(limit, op, size), limitOp)};
    if (bound)
        sides.push_back(MakeSide(CaseName(bound, op, size), boundOp));
    Compare(size, sides);
}

// The module's transform, restore and round trip on one engine beside its limit's and its
// bound's: `encrypt` makes the limit's message from the plain text, `restore` gets the plain
// text back from the message as read into the receive buffer. The bound makes the same reads
// and copies as the limit.
template <typename Encrypt, typename RestoreRead>
void CompareEngine(EngineId engine, const char* limit, int size, Encrypt encrypt,
                   RestoreRead restore) {
    const char* label = kEngines[engine].label;
    const char* bound = BoundName(engine);
    std::unique_ptr<bench::AesNi> aes = MakeBound(engine);
    ObjectCalls calls{Objects[engine]->object()};
    HostBuffers b(size), lb(size), nb(size);
    RoundTrip(calls, b, size); // the buffers reach their size outside the timing
    int length = 0;
    unsigned char* sent = calls.Transform(b.plain, size, &length);
    if (!sent)
        bench::Die(std::string(label) + ": TransformBuffer failed");
    std::memcpy(b.wire, sent, static_cast<size_t>(length));
    int limitLength = encrypt(lb.plain, size, lb.wire);
    if (limitLength < 0)
        bench::Die(std::string(limit) + ": the encryption failed");
    if (aes)
        aes->Encrypt(nb.plain, size, nb.wire);

    CompareOp(
        "Transform", size, label, limit, bound,
        [&] {
            int n = 0;
            return calls.Transform(b.plain, size, &n) != nullptr;
        },
        [&] { return encrypt(lb.plain, size, lb.wire) == limitLength; },
        [&] { return aes->Encrypt(nb.plain, size, nb.wire) == limitLength; });
    // An engine that authenticates takes each message once: its restore alone cannot repeat one.
    if (!kEngines[engine].authenticates)
        CompareOp(
            "Restore", size, label, limit, bound,
            [&] { return Restore(calls, b.wire, length, size, b.out) == size; },
            [&] {
                std::memcpy(lb.rx, lb.wire, static_cast<size_t>(limitLength)); // the read
                return restore(lb.rx, limitLength, lb.out) == size;
            },
            [&] {
                std::memcpy(nb.rx, nb.wire, static_cast<size_t>(limitLength)); // the read
                return aes->Decrypt(nb.rx, limitLength, nb.out) == size;
            });
    CompareOp(
        "RoundTrip", size, label, limit, bound, [&] { return RoundTrip(calls, b, size); },
        [&] {
            int n = encrypt(lb.plain, size, lb.wire);
            if (n < 0)
                return false;
            std::memcpy(lb.rx, lb.wire, static_cast<size_t>(n)); // the read
            return restore(lb.rx, n, lb.out) == size;
        },
        [&] {
            int n = aes->Encrypt(nb.plain, size, nb.wire);
            std::memcpy(nb.rx, nb.wire, static_cast<size_t>(n)); // the read
            return aes->Decrypt(nb.rx, n, nb.out) == size;
        });
}

// The limit of each engine, the same work done here: its name, how it makes the message's body
// from the plain text, and how it restores the plain text from a message as read. `use(name,
// encrypt, restore)` gets them; an engine without a limit stops the run.
template <typename Use>
void WithLimit(EngineId engine, CngLimit& cng, CryptoApiLimit& cryptoApi, CngGcmLimit& gcm,
               Use use) {
    switch (engine) {
    case test::kCng:
        use(
            "BCrypt",
            [&](const unsigned char* p, int n, unsigned char* o) { return cng.Encrypt(p, n, o); },
            [&](unsigned char* m, int n, unsigned char* o) { return cng.Decrypt(m, n, o); });
        return;
    case test::kCryptoApi:
        use(
            "CryptEncrypt",
            [&](const unsigned char* p, int n, unsigned char* o) {
                return cryptoApi.Encrypt(p, n, o);
            },
            [&](unsigned char* m, int n, unsigned char*) { return cryptoApi.Decrypt(m, n); });
        return;
    case test::kPassThrough:
        use(
            "memcpy",
            [](const unsigned char* p, int n, unsigned char* o) {
                std::memcpy(o, p, static_cast<size_t>(n));
                return n;
            },
            [](unsigned char* m, int n, unsigned char* o) {
                std::memcpy(o, m, static_cast<size_t>(n));
                return n;
            });
        return;
    case test::kGcm:
        use(
            "BCrypt.GCM",
            [&](const unsigned char* p, int n, unsigned char* o) { return gcm.Encrypt(p, n, o); },
            [&](unsigned char* m, int n, unsigned char* o) { return gcm.Decrypt(m, n, o); });
        return;
    case test::kEngineCount:
        break;
    }
    bench::Die(std::string(kEngines[engine].label) + ": no limit for this engine");
}

// Each engine's limit by name, for bench/ratios.py.
const char* LimitNames[kEngineCount];

void RunCases() {
    CngLimit cng(CngKey);
    CryptoApiLimit cryptoApi(CryptoApiKey);
    CngGcmLimit gcm(GcmKey);
    for (int size : Settings.sizes) {
        for (int e = 0; e < kEngineCount; ++e) {
            auto engine = static_cast<EngineId>(e);
            WithLimit(engine, cng, cryptoApi, gcm,
                      [&](const char* limit, auto encrypt, auto restore) {
                          CompareEngine(engine, limit, size, encrypt, restore);
                      });
        }
    }
    // Making an object with its key ready (derived already for the GCM engine, again outside the
    // timing after a derivation took another password), and the GCM engine's first object of a
    // new password: its derivation.
    for (int e = 0; e < kEngineCount; ++e) {
        SelectEngine(static_cast<EngineId>(e));
        DestroyPluginInterface(M.CreatePluginInterface());
        TimeCalls(std::string("Objects/") + kEngines[e].label + ".Construct", [] {
            IPlugin* object = M.CreatePluginInterface();
            DestroyPluginInterface(object);
            return object != nullptr;
        });
        long passwords = 0;
        if (kEngines[e].authenticates)
            TimeCalls(std::string("Objects/") + kEngines[e].label + ".Derive", [&passwords] {
                M.SetParams(nullptr, ("password " + std::to_string(++passwords)).c_str());
                IPlugin* object = M.CreatePluginInterface();
                DestroyPluginInterface(object);
                return object != nullptr;
            });
        M.SetParams(nullptr, kPassword);
    }
    // Calls that do no work: an export that logs (Startup, log closed), one that does not, and
    // FreeBuffer(NULL) on an object, which logs and looks up the thread's record, as every buffer
    // call does, and then has nothing to free.
    TimeCalls("Log/LogTraceClosed.Startup", [] { return M.Startup() == 1; });
    TimeCalls("Log/ExportCallFloor.SupportsPluginStreaming", [] {
        M.SupportsPluginStreaming(); // its answer (no streaming) does not matter here
        return true;
    });
    IPlugin* object = Objects[test::kCng]->object();
    TimeCalls("Log/ObjectCallFloor.FreeBuffer", [object] {
        object->FreeBuffer(nullptr);
        return true;
    });
}

// --- Set-up ----------------------------------------------------------------------------------

void MakeKeys() {
    unsigned char keyBytes[16] = {};
    std::memcpy(keyBytes, kPassword, sizeof kPassword - 1);
    for (int j = 0; j < 32; ++j)
        CngKey[j] = keyBytes[j % 16];
    BCRYPT_ALG_HANDLE sha = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
        BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0) < 0 ||
        BCryptHashData(hash, keyBytes, sizeof keyBytes, 0) < 0 ||
        BCryptFinishHash(hash, CryptoApiKey, sizeof CryptoApiKey, 0) < 0)
        bench::Die("SHA-256 failed");
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(sha, 0);
    BCRYPT_ALG_HANDLE hmac = nullptr;
    static const char kSalt[] = "VEVAZErizir AES-256-GCM 1";
    if (BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                    BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0 ||
        BCryptDeriveKeyPBKDF2(hmac, reinterpret_cast<PUCHAR>(const_cast<char*>(kPassword)),
                              sizeof kPassword - 1,
                              reinterpret_cast<PUCHAR>(const_cast<char*>(kSalt)), sizeof kSalt - 1,
                              600000, GcmKey, sizeof GcmKey, 0) < 0)
        bench::Die("PBKDF2 failed");
    BCryptCloseAlgorithmProvider(hmac, 0);
}

void MakeObjects() {
    if (M.SetParams(nullptr, kPassword) != 1)
        bench::Die("SetParams refused the key");
    for (int e = 0; e < kEngineCount; ++e) {
        SelectEngine(static_cast<EngineId>(e));
        Objects[e] = M.NewPlugin();
        if (!Objects[e])
            bench::Die(std::string("CreatePluginInterface failed for ") + kEngines[e].label);
    }
}

// The GCM engine's messages and the limit's differ in their nonces: the limit opens the
// module's, and the module restores the limit's.
template <typename Encrypt, typename Decrypt>
void CheckSameGcmWork(const std::string& label, const char* limit, ObjectCalls& calls,
                      std::vector<unsigned char> body, Encrypt encrypt, Decrypt decrypt,
                      HostBuffers& b, int size) {
    std::memset(b.out, 0, b.size);
    if (decrypt(body.data(), static_cast<int>(body.size()), b.out) != size ||
        std::memcmp(b.out, b.plain, b.size) != 0)
        bench::Die(label + ": " + limit + " does not open the module's message of " +
                   std::to_string(size) + " bytes");
    std::vector<unsigned char> message(static_cast<size_t>(size) + 30);
    std::memcpy(message.data(), CngGcmLimit::kTag, 2);
    if (encrypt(b.plain, size, message.data() + 2) != size + 28 ||
        Restore(calls, message.data(), size + 30, size, b.out) != size ||
        std::memcmp(b.out, b.plain, b.size) != 0)
        bench::Die(label + ": the module does not restore " + limit + "'s message of " +
                   std::to_string(size) + " bytes");
}

// All sides do the same work: for each size the module's message is the engine's tag followed
// by what the limit and the bound make of the same plain text (for the GCM engine, what opens
// alike), and the module, the limit and the bound restore it.
void CheckSameWork() {
    CngLimit cng(CngKey);
    CryptoApiLimit cryptoApi(CryptoApiKey);
    CngGcmLimit gcm(GcmKey);
    for (int e = 0; e < kEngineCount; ++e) {
        auto engine = static_cast<EngineId>(e);
        ObjectCalls calls{Objects[e]->object()};
        std::unique_ptr<bench::AesNi> aes = MakeBound(engine);
        const std::string label = kEngines[e].label;
        for (int size : bench::kSizes) {
            HostBuffers b(size);
            int length = 0;
            unsigned char* message = calls.Transform(b.plain, size, &length);
            if (!message)
                bench::Die(label + ": TransformBuffer failed");
            int tag = kEngines[e].tag ? 2 : 0;
            if (length < tag || (tag && (message[0] | message[1] << 8) != kEngines[e].tag))
                bench::Die(label + ": the module's message has not the engine's tag");
            std::vector<unsigned char> body(message + tag, message + length);
            int n = length - tag;
            // Each side's message must be the module's, and each must restore the module's.
            auto check = [&](const std::string& side, int made, auto decrypt) {
                if (made != n || std::memcmp(b.wire, body.data(), body.size()) != 0)
                    bench::Die(label + ": the module's message for " + std::to_string(size) +
                               " bytes differs from " + side +
                               "'s: " + test::ToHex(body.data(), std::min(n, 32)) + " vs " +
                               test::ToHex(b.wire, std::max(0, std::min(made, 32))));
                // The plain text goes to the host's buffer, or (CryptoAPI) stays where it was
                // read and decrypted in place.
                std::memcpy(b.rx, body.data(), body.size()); // the read
                std::memset(b.out, 0, b.size);
                if (decrypt(b.rx, n, b.out) != size || (std::memcmp(b.out, b.plain, b.size) != 0 &&
                                                        std::memcmp(b.rx, b.plain, b.size) != 0))
                    bench::Die(label + ": " + side + " does not restore the module's message of " +
                               std::to_string(size) + " bytes");
            };
            WithLimit(
                engine, cng, cryptoApi, gcm, [&](const char* limit, auto encrypt, auto restore) {
                    LimitNames[e] = limit;
                    if (kEngines[e].authenticates)
                        CheckSameGcmWork(label, limit, calls, body, encrypt, restore, b, size);
                    else
                        check(limit, encrypt(b.plain, size, b.wire), restore);
                });
            if (aes)
                check("AES-NI", aes->Encrypt(b.plain, size, b.wire),
                      [&](unsigned char* m, int bytes, unsigned char* o) {
                          return aes->Decrypt(m, bytes, o);
                      });
            if (!RoundTrip(calls, b, size) || std::memcmp(b.out, b.plain, b.size) != 0)
                bench::Die(label + ": round trip changed the text");
        }
    }
}

// --- Output ----------------------------------------------------------------------------------

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void PrintJson(const std::string& module) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const char* bounds[kEngineCount];
    for (int e = 0; e < kEngineCount; ++e)
        bounds[e] = BoundName(static_cast<EngineId>(e));
    std::printf("{\n  \"context\": {\"platform\": \"windows\", \"module\": %s, \"num_cpus\": %lu, "
                "\"turns\": %d, \"turn_seconds\": %g, \"engines\": %s, \"bounds\": %s},\n"
                "  \"benchmarks\": [",
                JsonText(module).c_str(), static_cast<unsigned long>(system.dwNumberOfProcessors),
                Settings.turns, Settings.turnSeconds,
                JsonText(bench::EngineNames(LimitNames)).c_str(),
                JsonText(bench::EngineNames(bounds)).c_str());
    const char* separator = "\n";
    for (const Result& r : Results) {
        std::printf("%s    {\"name\": %s, \"run_name\": %s, \"run_type\": \"aggregate\", "
                    "\"aggregate_name\": \"median\", \"repetitions\": %d",
                    separator, JsonText(r.name + "_median").c_str(), JsonText(r.name).c_str(),
                    Settings.turns);
        if (!r.error.empty())
            std::printf(", \"error_occurred\": true, \"error_message\": %s",
                        JsonText(r.error).c_str());
        else
            std::printf(", \"real_time\": %.4f, \"time_unit\": \"ns\"", r.nanosecondsPerOp);
        if (r.bytesPerSecond > 0)
            std::printf(", \"bytes_per_second\": %.1f", r.bytesPerSecond);
        // The medians of the turns' ratios to the later sides of the case, by their names.
        const char* open = ", \"ratios\": {";
        for (const auto& ratio : r.ratios) {
            std::printf("%s%s: %.5f", open, JsonText(ratio.first).c_str(), ratio.second);
            open = ", ";
        }
        if (!r.ratios.empty())
            std::printf("}");
        std::printf("}");
        separator = ",\n";
    }
    std::printf("\n  ]\n}\n");
}

} // namespace

void bench::Die(const std::string& message) {
    std::fprintf(stderr, "vz_windows_bench: %s\n", message.c_str());
    std::exit(2);
}

// The arguments come as UTF-8 from the wide command line (loader/windows/Main.cpp).
int host::HostMain(const std::vector<std::string>& arguments) {
    std::string module = VZ_DEFAULT_MODULE;
    std::string fromEnvironment;
    if (host::GetEnv("VEVAZERIZIR_MODULE", &fromEnvironment) == host::Variable::Set)
        module = fromEnvironment;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg.compare(0, 9, "--module=") == 0) {
            module = arg.substr(9);
        } else if (arg == "--quick") {
            Settings.turnSeconds = 0.002;
            Settings.turns = 3;
            Settings.sizes = {16, 1024, 16384};
        } else if (arg.compare(0, 9, "--filter=") == 0) {
            Settings.filter = arg.substr(9);
        } else {
            std::fprintf(stderr, "usage: vz_windows_bench [--module=PATH] [--quick] "
                                 "[--filter=TEXT]\n");
            return 2;
        }
    }
    std::string error;
    if (!M.Load(module, &error))
        bench::Die(error);
    MakeKeys();
    MakeObjects();
    CheckSameWork();
    RunCases();
    PrintJson(module);
    for (const Result& r : Results)
        if (!r.error.empty())
            return 1;
    return 0;
}
