// Failure paths of the plug-in object that only the platform's failure injection reaches.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exports/KeyStore.h"
#include "platform/SystemCalls.h"
#include "plugin/CipherPlugin.h"
#include "support/Faults.h"
#include "support/TestSupport.h"
#include "trace/LogFile.h"

namespace {

using Plugin = std::unique_ptr<CipherPlugin>;

class PluginFailure : public ::testing::Test {
protected:
    void SetUp() override {
        test::SetEnv("KVL_LOG", dir.str().c_str());
        test::SetEnv("VEVAZERIZIR_TRACE", "0x1");
    }
    void TearDown() override { test::ClearFaults(); }
    bool logHas(const char* text) { return test::LogHas(test::LogPath(dir.path()), text); }

    test::TempDir dir;
    unsigned char key[kKeyBufferSize] = {'a', 'b', 'c'};
};

// A failed encryption gives no message at all: null, out-length 0, and the two lines.
TEST_F(PluginFailure, FailedEncryptGivesNoMessage) {
    Plugin plugin(CipherPlugin::Create(key));
    ASSERT_NE(plugin, nullptr);
    std::vector<unsigned char> secret(100, 0x5A);
    int n = 0;
    plugin->TransformBuffer(secret.data(), 100, &n); // leaves ciphertext in the buffer
    test::InjectFault("BCryptEncrypt", 0xC0000001, 0, 1);
    n = 7;
    EXPECT_EQ(plugin->TransformBuffer(secret.data(), 100, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(logHas("CNGWinCrypt::Encrypt: encrypt failed, 0xc0000001"));
    EXPECT_TRUE(logHas("CipherPlugin::TransformBuffer: Encrypt failed 0xc0000001"));
    EXPECT_NE(plugin->TransformBuffer(secret.data(), 100, &n), nullptr); // and works again
    EXPECT_EQ(n, 114);
}

// An engine that fails to start makes no object; the next construction tries again.
TEST_F(PluginFailure, FailedEngineSetUpMakesNoObject) {
    test::InjectFault("BCryptImportKey", 0xC000000D, 0, 1);
    EXPECT_EQ(CipherPlugin::Create(key), nullptr);
    EXPECT_TRUE(logHas("CNGWinCrypt::Init: BCryptImportKey failed, 0xc000000d"));
    EXPECT_TRUE(logHas("CipherPlugin::ctor(): engine set-up failed 0xc000000d"));
    Plugin plugin(CipherPlugin::Create(key));
    ASSERT_NE(plugin, nullptr);
    std::vector<unsigned char> plain(10, 7);
    int n = 0;
    EXPECT_NE(plugin->TransformBuffer(plain.data(), 10, &n), nullptr);
    EXPECT_EQ(n, 18);
}

// No memory for a larger buffer: a null result, outLen 0, the lock released and the object
// still usable.
TEST_F(PluginFailure, BufferGrowthWithoutMemory) {
    Plugin plugin(CipherPlugin::Create(key));
    ASSERT_NE(plugin, nullptr);
    std::vector<unsigned char> plain(5000, 1);
    int n = 9;
    test::InjectFault("HeapAlloc", 0, 0, 1);
    EXPECT_EQ(plugin->TransformBuffer(plain.data(), 5000, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(logHas("CipherPlugin::TransformBuffer: out of memory"));
    test::InjectFault("HeapAlloc", 0, 0, 1);
    EXPECT_EQ(plugin->RestoreBuffer(nullptr, 5000, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_NE(plugin->TransformBuffer(plain.data(), 5000, &n), nullptr);
    EXPECT_EQ(n, 5010);
    std::thread([&] {
        EXPECT_NE(plugin->TransformBuffer(plain.data(), 10, &n), nullptr);
    }).join(); // PluginLock was released
}

// Each step of construction that can fail makes no object and leaves the next one working.
// Every try runs on a new thread, which has no table of records yet; the first object of the
// process takes the module's one slot, so the slot's rows come first.
TEST_F(PluginFailure, FailedConstructionStepsMakeNoObject) {
    struct Step {
        const char* call;
        uint32_t code;
        const char* line;
    };
    const Step steps[] = {
        {"TlsAlloc", 8, "CipherPlugin::ctor(): TlsAlloc failed, 0x8"},
        {"TlsSetValue", 8, test::kCtorOutOfMemory},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.call);
        std::thread([&] {
            test::InjectFault(step.call, step.code, 0, 1);
            EXPECT_EQ(CipherPlugin::Create(key), nullptr);
            test::ClearFaults();
            EXPECT_TRUE(logHas(step.line));
            Plugin plugin(CipherPlugin::Create(key));
            EXPECT_NE(plugin, nullptr);
        }).join();
    }

    // The n-th allocation of the process heap fails, for n = 0, 1, ... . A taken fault makes no
    // object and writes one of the two lines, but for the engine's dump text: without it the
    // engine still works, so that construction succeeds with its fault taken, once. The sweep
    // ends at the first n whose fault construction never reached: it then made all of its
    // allocations, and must have succeeded. kMaxAllocations bounds a sweep that never ends so.
    constexpr int kMaxAllocations = 64;
    const auto log = test::LogPath(dir.path());
    int refused = 0, silent = 0;
    bool reachedEnd = false;
    for (int n = 0; n < kMaxAllocations && !reachedEnd; ++n) {
        SCOPED_TRACE("HeapAlloc after " + std::to_string(n));
        std::thread([&] {
            const size_t before = test::LogMessages(log).size();
            test::InjectFault("HeapAlloc", 0, n, 1);
            Plugin plugin(CipherPlugin::Create(key));
            const bool taken = test::PendingFaults() == 0;
            test::ClearFaults();
            if (!plugin) {
                ++refused;
                EXPECT_TRUE(taken) << "no object, yet no allocation failed";
                std::vector<std::string> lines = test::LogMessages(log);
                lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
                EXPECT_TRUE(
                    std::count(lines.begin(), lines.end(), test::kCtorOutOfMemory) +
                        std::count(lines.begin(), lines.end(), test::kCtorEngineOutOfMemory) ==
                    1)
                    << ::testing::PrintToString(lines);
                plugin.reset(CipherPlugin::Create(key)); // the next try works
                EXPECT_NE(plugin, nullptr);
                return;
            }
            reachedEnd = !taken;
            silent += taken;
            std::vector<unsigned char> plain(10, 7);
            int size = 0;
            EXPECT_NE(plugin->TransformBuffer(plain.data(), 10, &size), nullptr);
            EXPECT_EQ(size, 18);
        }).join();
    }
    EXPECT_TRUE(reachedEnd) << "construction still allocating after " << kMaxAllocations;
    EXPECT_GT(refused, 0);
    EXPECT_LE(silent, 1) << "objects made although an allocation other than the dump text failed";
}

// A thread that ends takes its record with it: the destructor counts only the records of
// threads that still live.
TEST_F(PluginFailure, EndedThreadsLeaveNoRecords) {
    test::SetEnv("VEVAZERIZIR_TRACE", "0x3");
    Plugin plugin(CipherPlugin::Create(key));
    ASSERT_NE(plugin, nullptr);
    std::vector<unsigned char> plain(64 * 1024, 3);
    for (int i = 0; i < 4; ++i) {
        std::thread([&] {
            int n = 0;
            EXPECT_NE(plugin->TransformBuffer(plain.data(), static_cast<int>(plain.size()), &n),
                      nullptr);
        }).join();
    }
    plugin.reset();
    EXPECT_TRUE(logHas("CipherPlugin::dtor(): 1 TLS data cleaned up"));
}

// An encryption that does not return until the test lets it: the engine call, and so
// PluginLock, stays taken.
std::atomic<bool> encryptionHeld{false};
std::atomic<bool> insideEncryption{false};

NTSTATUS HeldEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* padding, PUCHAR iv,
                     ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* result, ULONG flags) {
    insideEncryption = true;
    while (encryptionHeld)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return platform::CallTable.BCryptEncrypt.standard(key, input, inputSize, padding, iv, ivSize,
                                                      output, outputSize, result, flags);
}

// Waits a bounded time for `flag`.
bool Within(const std::atomic<bool>& flag, int seconds) {
    for (int i = 0; i < seconds * 1000 && !flag; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

// A thread that ends while another thread is inside an encryption releases its records without
// waiting for it (on Windows its end holds the loader lock, and every thread start of the host
// with it).
TEST_F(PluginFailure, AThreadsEndDoesNotWaitForAnEncryption) {
    Plugin plugin(CipherPlugin::Create(key));
    ASSERT_NE(plugin, nullptr);
    std::vector<unsigned char> plain(100, 1);
    std::atomic<bool> used{false}, finish{false}, ended{false};
    std::thread shortLived([&] {
        int n = 0;
        used = plugin->TransformBuffer(plain.data(), 100, &n) != nullptr; // it has a record now
        while (!finish)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(Within(used, 10));

    encryptionHeld = true;
    platform::CallTable.BCryptEncrypt.current = HeldEncrypt;
    std::thread encrypting([&] {
        int n = 0;
        plugin->TransformBuffer(plain.data(), 100, &n);
    });
    ASSERT_TRUE(Within(insideEncryption, 10));
    finish = true;
    std::thread waiter([&] {
        shortLived.join(); // returns once the thread's end, with its release, is over
        ended = true;
    });
    bool endedDuringEncryption = Within(ended, 10);
    encryptionHeld = false;
    encrypting.join();
    waiter.join();
    platform::CallTable.BCryptEncrypt.current = platform::CallTable.BCryptEncrypt.standard;
    EXPECT_TRUE(endedDuringEncryption);
}

// --- A thread's table of records ---------------------------------------------------------------

class PluginRecords : public PluginFailure {
protected:
    // `count` objects of the engine that VEVAZERIZIR_TRACE chooses, made in order; fewer when
    // one could not be made.
    std::vector<Plugin> MakePlugins(size_t count) {
        std::vector<Plugin> plugins;
        while (plugins.size() < count) {
            Plugin plugin(CipherPlugin::Create(key));
            if (!plugin)
                break;
            plugins.push_back(std::move(plugin));
        }
        return plugins;
    }
};

using Bytes = std::vector<unsigned char>;

// A round trip through this thread's record in an object, cut where a host reads the message:
// Start leaves the message in the restore buffer after the first phase, Finish is the second.
struct OpenRestore {
    bool Start(CipherPlugin* plugin, const Bytes& plain) {
        Bytes copy = plain;
        unsigned char* message =
            plugin->TransformBuffer(copy.data(), static_cast<int>(copy.size()), &size);
        int want = 0;
        unsigned char* buffer =
            plugin->RestoreBuffer(nullptr, static_cast<int>(plain.size()), &want);
        if (!message || !buffer || want != size)
            return false;
        std::copy(message, message + size, buffer);
        return true;
    }
    Bytes Finish(CipherPlugin* plugin) const {
        Bytes plain(static_cast<size_t>(size));
        int got = 0;
        plugin->RestoreBuffer(plain.data(), size, &got);
        plain.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return plain;
    }
    int size = 0;
};

// Bytes that the module asks of the heap while CountedHeapAlloc is its HeapAlloc.
std::atomic<size_t> RequestedBytes{0};
void* CountedHeapAlloc(HANDLE heap, DWORD flags, size_t size) {
    RequestedBytes += size;
    return platform::CallTable.HeapAlloc.standard(heap, flags, size);
}

// A thread on objects 0 and 4000 only, which meet at the same first entry of a small table:
// their first calls ask for their records and buffers, not for a table of 4001 numbers. The
// record of 4000 is found past the cleared entry of 0, and the object that takes number 0 next
// gets a new record there.
TEST_F(PluginRecords, AThreadOnObjects0And4000) {
    test::SetEnv("VEVAZERIZIR_TRACE", "0x13"); // the pass-through engine; the lines of the log
    std::vector<Plugin> plugins = MakePlugins(4001);
    ASSERT_EQ(plugins.size(), 4001u);
    const Bytes plain(100, 0x42);
    std::thread([&] {
        OpenRestore first, last;
        RequestedBytes = 0;
        platform::CallTable.HeapAlloc.current = CountedHeapAlloc;
        EXPECT_TRUE(first.Start(plugins[0].get(), plain));
        EXPECT_TRUE(last.Start(plugins[4000].get(), plain));
        platform::CallTable.HeapAlloc.current = platform::CallTable.HeapAlloc.standard;
        EXPECT_LT(RequestedBytes, 2048u) << "beside two records and their 102-byte buffers";

        EXPECT_EQ(first.Finish(plugins[0].get()), plain);
        EXPECT_TRUE(first.Start(plugins[0].get(), plain));
        plugins[0].reset();
        EXPECT_EQ(last.Finish(plugins[4000].get()), plain);

        plugins[0].reset(CipherPlugin::Create(key)); // number 0 again
        ASSERT_NE(plugins[0], nullptr);
        EXPECT_EQ(first.Finish(plugins[0].get()), Bytes()) << "the record of the destroyed object";
        EXPECT_TRUE(logHas(test::kNoFirstPhase));
        EXPECT_TRUE(first.Start(plugins[0].get(), plain));
        EXPECT_EQ(first.Finish(plugins[0].get()), plain);
    }).join();
}

// No memory for a larger table: the call fails with its line and the table is as it was, so
// the records in it keep their state, and the next call makes the record.
TEST_F(PluginRecords, TableGrowthWithoutMemory) {
    std::vector<Plugin> plugins = MakePlugins(3);
    ASSERT_EQ(plugins.size(), 3u);
    const Bytes plain(50, 7);
    std::thread([&] {
        OpenRestore open[3];
        EXPECT_TRUE(open[0].Start(plugins[0].get(), plain));
        EXPECT_TRUE(open[1].Start(plugins[1].get(), plain)); // the first table is half full
        test::InjectFault("HeapAlloc", 0, 1, 1);             // the record made, the table not
        EXPECT_FALSE(open[2].Start(plugins[2].get(), plain));
        EXPECT_EQ(test::PendingFaults(), 0);
        EXPECT_TRUE(logHas("CipherPlugin::TransformBuffer: out of memory"));
        EXPECT_EQ(open[0].Finish(plugins[0].get()), plain);
        EXPECT_EQ(open[1].Finish(plugins[1].get()), plain);
        EXPECT_TRUE(open[2].Start(plugins[2].get(), plain));
        EXPECT_EQ(open[2].Finish(plugins[2].get()), plain);
    }).join();
}

// A thread's table grows through many objects while another thread destroys every other one of
// them, clearing their entries in that table: the records of the others keep their state.
TEST_F(PluginRecords, ThreadTableGrowsWhileAnotherThreadClearsEntries) {
    test::SetEnv("VEVAZERIZIR_TRACE", "0x13");
    constexpr int kObjects = 256;
    std::vector<Plugin> plugins = MakePlugins(kObjects);
    ASSERT_EQ(plugins.size(), static_cast<size_t>(kObjects));
    std::atomic<int> used{0};
    std::atomic<bool> destroyed{false};
    std::thread user([&] {
        std::vector<OpenRestore> open(kObjects);
        std::vector<Bytes> plain(kObjects);
        for (int i = 0; i < kObjects; ++i) {
            plain[i] = Bytes(static_cast<size_t>(i + 1), static_cast<unsigned char>(i));
            EXPECT_TRUE(open[i].Start(plugins[i].get(), plain[i])) << "object " << i;
            used = i + 1;
        }
        while (!destroyed) // until every even object is gone
            std::this_thread::yield();
        for (int i = 1; i < kObjects; i += 2)
            EXPECT_EQ(open[i].Finish(plugins[i].get()), plain[i]) << "object " << i;
    });
    std::thread destroyer([&] {
        for (int i = 0; i < kObjects; i += 2) {
            while (used <= i)
                std::this_thread::yield();
            plugins[i].reset(); // the user's record, and this thread's
        }
        destroyed = true;
    });
    destroyer.join();
    user.join();
    // Each even object counted the user's record and the one of the thread that made it.
    const std::vector<std::string> lines = test::LogMessages(test::LogPath(dir.path()));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CipherPlugin::dtor(): 2 TLS data cleaned up"),
              kObjects / 2);
}

// What went back to the heap in one block that a test watches: its bytes just before HeapFree.
struct WatchedBlock {
    const unsigned char* block = nullptr;
    size_t size = 0;
    Bytes seen;
};
WatchedBlock Watched;

BOOL WatchingHeapFree(HANDLE heap, DWORD flags, void* memory) {
    if (memory && memory == Watched.block)
        Watched.seen.assign(Watched.block, Watched.block + Watched.size);
    return platform::CallTable.HeapFree.standard(heap, flags, memory);
}

// The three ways a buffer goes back: given back by the host, replaced by a larger one, or with
// its object.
enum class Release { kFreeBuffer, kGrowth, kDestruction };

struct WipeCase {
    const char* name;
    CryptEngine engine;
    bool restore; // the restore buffer, holding the last message's plain text; else the
                  // pass-through transform buffer, holding the host's
    Release release;
};

void PrintTo(const WipeCase& c, std::ostream* os) {
    *os << c.name;
}

class BufferWipe : public ::testing::TestWithParam<WipeCase> {
protected:
    void TearDown() override {
        platform::CallTable.HeapFree.current = platform::CallTable.HeapFree.standard;
        Watched = {};
    }
};

// No plain text stays in freed memory: a buffer is wiped before it goes back to the heap.
TEST_P(BufferWipe, NoPlainTextGoesBackToTheHeap) {
    const WipeCase& c = GetParam();
    unsigned char key[kKeyBufferSize] = {'a', 'b', 'c'};
    LoadTraceFlags(); // once per process: the case's engine bit goes in after it
    TraceFlags.store(RowOf(c.engine).traceBit);
    Plugin plugin(CipherPlugin::Create(key));
    ASSERT_NE(plugin, nullptr);
    Bytes secret(100, 0x5A);
    int n = 0;
    unsigned char* message = plugin->TransformBuffer(secret.data(), 100, &n);
    ASSERT_NE(message, nullptr);
    Bytes sent(message, message + n);
    unsigned char* block = message;
    if (c.restore) {
        int wanted = 0;
        block = plugin->RestoreBuffer(nullptr, 100, &wanted);
        ASSERT_EQ(wanted, n);
        std::copy(sent.begin(), sent.end(), block);
        Bytes restored(100);
        plugin->RestoreBuffer(restored.data(), n, &wanted);
        ASSERT_EQ(restored, secret);
    }
    Watched = {block, sent.size(), {}};
    platform::CallTable.HeapFree.current = &WatchingHeapFree;
    switch (c.release) {
    case Release::kFreeBuffer:
        plugin->FreeBuffer(block);
        break;
    case Release::kGrowth:
        if (c.restore)
            plugin->RestoreBuffer(nullptr, 5000, &n);
        else
            plugin->TransformBuffer(Bytes(5000).data(), 5000, &n);
        break;
    case Release::kDestruction:
        plugin.reset();
        break;
    }
    ASSERT_EQ(Watched.seen.size(), sent.size()) << "the buffer did not go back";
    EXPECT_EQ(Watched.seen, Bytes(sent.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, BufferWipe,
    ::testing::Values(
        WipeCase{"RestoreFreed", CryptEngine::CNGWinCrypt, true, Release::kFreeBuffer},
        WipeCase{"RestoreGrown", CryptEngine::CNGWinCrypt, true, Release::kGrowth},
        WipeCase{"RestoreWithItsObject", CryptEngine::CNGWinCrypt, true, Release::kDestruction},
        WipeCase{"PassThroughTransformGrown", CryptEngine::NoCrypt, false, Release::kGrowth}),
    [](const ::testing::TestParamInfo<WipeCase>& info) { return std::string(info.param.name); });

} // namespace
