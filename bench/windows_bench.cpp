// Throughput of the built Windows module, loaded by path as a host loads it, beside the same
// work done directly with the platform's services in this program: BCryptEncrypt and
// BCryptDecrypt on one key handle for the CNG engine, CryptEncrypt and CryptDecrypt on one key
// for the CryptoAPI engine (with the IV set and the in-place copy that every message needs),
// memcpy for the pass-through engine. Each case of the module and its limit run in turns in
// this one process; a case's ratio is the median of the ratios of its turns, so that what the
// machine does meanwhile (Wine's server, other programs) touches both sides alike.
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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HostCalls.h"
#include "VEVAZErizir.h"
#include "crypt/FixedIV.h"
#include "loader/DsmModule.h"
#include "loader/HostOs.h"
#include "support/EngineTable.h"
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

// The AES keys of the two engines: the first 16 key bytes twice, and the SHA-256 of them.
unsigned char CngKey[32];
unsigned char CryptoApiKey[32];

// Keeps the compiler from dropping or merging copies whose results nothing reads.
inline void Clobber() {
    asm volatile("" : : : "memory");
}

// --- The limits ------------------------------------------------------------------------------

// AES-256-CBC with CNG: one key handle, the IV reset per message (BCryptEncrypt updates it).
struct CngLimit {
    explicit CngLimit(const unsigned char* key) {
        if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0 ||
            BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                              sizeof BCRYPT_CHAIN_MODE_CBC, 0) < 0 ||
            BCryptGenerateSymmetricKey(algorithm, &handle, nullptr, 0, const_cast<PUCHAR>(key), 32,
                                       0) < 0)
            bench::Die("CNG key setup failed");
    }
    ~CngLimit() {
        BCryptDestroyKey(handle);
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    CngLimit(const CngLimit&) = delete;
    CngLimit& operator=(const CngLimit&) = delete;

    // Encrypts one message from FixedIV; returns its length, or -1.
    int Encrypt(const unsigned char* plain, int size, unsigned char* out) {
        std::memcpy(iv, FixedIV, sizeof iv);
        ULONG produced = 0;
        NTSTATUS rc = BCryptEncrypt(
            handle, const_cast<PUCHAR>(plain), static_cast<ULONG>(size), nullptr, iv, sizeof iv,
            out, static_cast<ULONG>(size + bench::kRoom), &produced, BCRYPT_BLOCK_PADDING);
        return rc < 0 ? -1 : static_cast<int>(produced);
    }
    // Decrypts one message from FixedIV; returns the plain length, or -1.
    int Decrypt(unsigned char* cipher, int size, unsigned char* out) {
        std::memcpy(iv, FixedIV, sizeof iv);
        ULONG produced = 0;
        NTSTATUS rc =
            BCryptDecrypt(handle, cipher, static_cast<ULONG>(size), nullptr, iv, sizeof iv, out,
                          static_cast<ULONG>(size), &produced, BCRYPT_BLOCK_PADDING);
        return rc < 0 ? -1 : static_cast<int>(produced);
    }

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
    unsigned char iv[16];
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
    double limitRatio = 0; // 0: no limit
    std::string error;
};
std::vector<Result> Results;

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

// The number of runs of `op` that takes about a turn; 0 when a run failed.
template <typename Op> long Calibrate(Op& op) {
    long n = 1;
    for (;;) {
        double seconds = Time(op, n);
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

// Runs the module's case and its limit in turns, the first side alternating, and records both:
// each side's median speed, and for the module the median of the turns' ratios.
template <typename ModuleOp, typename LimitOp>
void Compare(const std::string& module, const std::string& limit, int size, ModuleOp moduleOp,
             LimitOp limitOp) {
    if (!Wanted(module) && !Wanted(limit))
        return;
    Result m(module), l(limit);
    long nm = Calibrate(moduleOp), nl = Calibrate(limitOp);
    if (nm == 0)
        m.error = "the module's call failed";
    if (nl == 0)
        l.error = "the limit's call failed";
    if (nm == 0 || nl == 0) {
        Results.push_back(m);
        Results.push_back(l);
        return;
    }
    std::vector<double> moduleRates, limitRates, ratios;
    for (int turn = 0; turn < Settings.turns; ++turn) {
        double sm, sl;
        if (turn % 2 == 0) {
            sm = Time(moduleOp, nm);
            sl = Time(limitOp, nl);
        } else {
            sl = Time(limitOp, nl);
            sm = Time(moduleOp, nm);
        }
        if (sm <= 0 || sl <= 0) {
            (sm <= 0 ? m : l).error = "a call failed while timed";
            break;
        }
        moduleRates.push_back(static_cast<double>(size) * nm / sm);
        limitRates.push_back(static_cast<double>(size) * nl / sl);
        ratios.push_back(moduleRates.back() / limitRates.back());
    }
    if (m.error.empty() && l.error.empty()) {
        m.bytesPerSecond = Median(moduleRates);
        l.bytesPerSecond = Median(limitRates);
        m.nanosecondsPerOp = 1e9 * size / m.bytesPerSecond;
        l.nanosecondsPerOp = 1e9 * size / l.bytesPerSecond;
        m.limitRatio = Median(ratios);
    }
    Results.push_back(m);
    Results.push_back(l);
}

// A call on its own: its median time per call over the turns.
template <typename Op> void TimeCalls(const std::string& name, Op op) {
    if (!Wanted(name))
        return;
    Result r(name);
    long n = Calibrate(op);
    std::vector<double> times;
    for (int turn = 0; n > 0 && turn < Settings.turns; ++turn) {
        double seconds = Time(op, n);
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

// The module's transform, restore and round trip on one engine beside its limit's: `encrypt`
// makes the limit's message from the plain text, `restore` gets the plain text back from the
// message as read into the receive buffer.
template <typename Encrypt, typename RestoreRead>
void CompareEngine(EngineId engine, const char* limit, int size, Encrypt encrypt,
                   RestoreRead restore) {
    const char* label = kEngines[engine].label;
    ObjectCalls calls{Objects[engine]->object()};
    HostBuffers b(size), lb(size);
    RoundTrip(calls, b, size); // the buffers reach their size outside the timing
    int length = 0;
    unsigned char* sent = calls.Transform(b.plain, size, &length);
    if (!sent)
        bench::Die(std::string(label) + ": TransformBuffer failed");
    std::memcpy(b.wire, sent, static_cast<size_t>(length));
    int limitLength = encrypt(lb.plain, size, lb.wire);
    if (limitLength < 0)
        bench::Die(std::string(limit) + ": the encryption failed");

    Compare(
        CaseName(label, "Transform", size), CaseName(limit, "Transform", size), size,
        [&] {
            int n = 0;
            return calls.Transform(b.plain, size, &n) != nullptr;
        },
        [&] { return encrypt(lb.plain, size, lb.wire) == limitLength; });
    Compare(
        CaseName(label, "Restore", size), CaseName(limit, "Restore", size), size,
        [&] { return Restore(calls, b.wire, length, size, b.out) == size; },
        [&] {
            std::memcpy(lb.rx, lb.wire, static_cast<size_t>(limitLength)); // the read
            return restore(lb.rx, limitLength, lb.out) == size;
        });
    Compare(
        CaseName(label, "RoundTrip", size), CaseName(limit, "RoundTrip", size), size,
        [&] { return RoundTrip(calls, b, size); },
        [&] {
            int n = encrypt(lb.plain, size, lb.wire);
            if (n < 0)
                return false;
            std::memcpy(lb.rx, lb.wire, static_cast<size_t>(n)); // the read
            return restore(lb.rx, n, lb.out) == size;
        });
}

// The limit of each engine, the same work done here: its name, how it makes the message's body
// from the plain text, and how it restores the plain text from a message as read. `use(name,
// encrypt, restore)` gets them; an engine without a limit stops the run.
template <typename Use>
void WithLimit(EngineId engine, CngLimit& cng, CryptoApiLimit& cryptoApi, Use use) {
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
    for (int size : Settings.sizes) {
        for (int e = 0; e < kEngineCount; ++e) {
            auto engine = static_cast<EngineId>(e);
            WithLimit(engine, cng, cryptoApi, [&](const char* limit, auto encrypt, auto restore) {
                CompareEngine(engine, limit, size, encrypt, restore);
            });
        }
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
}

void MakeObjects() {
    if (M.SetParams(nullptr, kPassword) != 1)
        bench::Die("SetParams refused the key");
    for (int e = 0; e < kEngineCount; ++e) {
        host::SetEnv("VEVAZERIZIR_TRACE", test::Trace(kEngines[e]).c_str());
        M.InitLogFlags(); // re-reads the variable; the next object uses its engine
        Objects[e] = M.NewPlugin();
        if (!Objects[e])
            bench::Die(std::string("CreatePluginInterface failed for ") + kEngines[e].label);
    }
}

// Both sides do the same work: for each size the module's message is the engine's tag followed
// by what the limit makes of the same plain text, and the module restores it.
void CheckSameWork() {
    CngLimit cng(CngKey);
    CryptoApiLimit cryptoApi(CryptoApiKey);
    for (int e = 0; e < kEngineCount; ++e) {
        ObjectCalls calls{Objects[e]->object()};
        const std::string label = kEngines[e].label;
        for (int size : bench::kSizes) {
            HostBuffers b(size);
            int length = 0;
            unsigned char* message = calls.Transform(b.plain, size, &length);
            if (!message)
                bench::Die(label + ": TransformBuffer failed");
            std::vector<unsigned char> expected;
            if (kEngines[e].tag) {
                expected.push_back(0xA3);
                expected.push_back(kEngines[e].tag);
            }
            int n = -1;
            WithLimit(static_cast<EngineId>(e), cng, cryptoApi,
                      [&](const char* limit, auto encrypt, auto) {
                          LimitNames[e] = limit;
                          n = encrypt(b.plain, size, b.wire);
                      });
            if (n < 0)
                bench::Die(label + ": the limit's encryption failed");
            expected.insert(expected.end(), b.wire, b.wire + n);
            if (length != static_cast<int>(expected.size()) ||
                std::memcmp(message, expected.data(), expected.size()) != 0)
                bench::Die(label + ": the module's message for " + std::to_string(size) +
                           " bytes differs from the limit's: " +
                           test::ToHex(message, length < 32 ? length : 32) + " vs " +
                           test::ToHex(expected.data(), std::min<size_t>(expected.size(), 32)));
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
    std::printf("{\n  \"context\": {\"platform\": \"windows\", \"module\": %s, \"num_cpus\": %lu, "
                "\"turns\": %d, \"turn_seconds\": %g, \"engines\": %s},\n  \"benchmarks\": [",
                JsonText(module).c_str(), static_cast<unsigned long>(system.dwNumberOfProcessors),
                Settings.turns, Settings.turnSeconds,
                JsonText(bench::EngineLimits(LimitNames)).c_str());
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
        if (r.limitRatio > 0)
            std::printf(", \"limit_ratio\": %.5f", r.limitRatio);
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
