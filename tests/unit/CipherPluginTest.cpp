// Failure paths of the plug-in object that only the platform's failure injection reaches.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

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
    Plugin plugin(CipherPlugin::Create(key, ChosenEngine()));
    ASSERT_NE(plugin, nullptr);
    std::vector<unsigned char> secret(100, 0x5A);
    int n = 0;
    plugin->TransformBuffer(secret.data(), 100, &n);      // leaves ciphertext in the buffer
    test::InjectFault("BCryptEncrypt", 0xC0000001, 1, 1); // the size query passes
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
    EXPECT_EQ(CipherPlugin::Create(key, ChosenEngine()), nullptr);
    EXPECT_TRUE(logHas("CNGWinCrypt::Init: BCryptImportKey failed, 0xc000000d"));
    EXPECT_TRUE(logHas("CipherPlugin::ctor(): engine set-up failed 0xc000000d"));
    Plugin plugin(CipherPlugin::Create(key, ChosenEngine()));
    ASSERT_NE(plugin, nullptr);
    std::vector<unsigned char> plain(10, 7);
    int n = 0;
    EXPECT_NE(plugin->TransformBuffer(plain.data(), 10, &n), nullptr);
    EXPECT_EQ(n, 18);
}

// No memory for a larger buffer: a null result, outLen 0, the lock released and the object
// still usable.
TEST_F(PluginFailure, BufferGrowthWithoutMemory) {
    Plugin plugin(CipherPlugin::Create(key, ChosenEngine()));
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
            EXPECT_EQ(CipherPlugin::Create(key, ChosenEngine()), nullptr);
            test::ClearFaults();
            EXPECT_TRUE(logHas(step.line));
            Plugin plugin(CipherPlugin::Create(key, ChosenEngine()));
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
            Plugin plugin(CipherPlugin::Create(key, ChosenEngine()));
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
                plugin.reset(CipherPlugin::Create(key, ChosenEngine())); // the next try works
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
    Plugin plugin(CipherPlugin::Create(key, ChosenEngine()));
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
    Plugin plugin(CipherPlugin::Create(key, ChosenEngine()));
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

} // namespace
