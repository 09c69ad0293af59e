// Failure paths of the plug-in object that only the platform's failure injection reaches.
#include <gtest/gtest.h>
#include <thread>

#include "exports/KeyStore.h"
#include "platform/posix/Faults.h"
#include "plugin/CipherPlugin.h"
#include "support/Faults.h"
#include "support/TestSupport.h"

namespace {

class PluginFailure : public ::testing::Test {
protected:
    void SetUp() override {
        test::SetEnv("KVL_LOG", dir.str().c_str());
        test::SetEnv("VEVAZERIZIR_TRACE", "0x1");
    }
    void TearDown() override {
        test::ClearFaults();
        platform::ClearFaults();
    }
    bool logHas(const char* text) { return test::LogHas(test::LogPath(dir.path()), text); }

    test::TempDir dir;
    unsigned char key[kKeyBufferSize] = {'a', 'b', 'c'};
};

// A failed encryption sends zero bytes, never the buffer's earlier content.
TEST_F(PluginFailure, FailedEncryptClearsTheMessage) {
    CipherPlugin plugin(key);
    std::vector<unsigned char> secret(100, 0x5A);
    int n = 0;
    plugin.TransformBuffer(secret.data(), 100, &n);       // leaves ciphertext in the buffer
    test::InjectFault("BCryptEncrypt", 0xC0000001, 1, 1); // the size query passes
    unsigned char* out = plugin.TransformBuffer(secret.data(), 100, &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(n, 114);
    EXPECT_EQ(std::vector<unsigned char>(out, out + n), std::vector<unsigned char>(114, 0));
    EXPECT_TRUE(logHas("CNGWinCrypt::Encrypt: encrypt failed, 0xc0000001"));
    EXPECT_TRUE(logHas("CipherPlugin::TransformBuffer: Encrypt failed 0xc0000001"));
}

// An engine whose set-up failed refuses every message: nothing but zeros goes out.
TEST_F(PluginFailure, FailedInitSendsNoGarbage) {
    test::InjectFault("BCryptImportKey", 0xC000000D, 0, 1);
    CipherPlugin plugin(key);
    std::vector<unsigned char> plain(10, 7);
    int n = 0;
    unsigned char* out = plugin.TransformBuffer(plain.data(), 10, &n);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[i], 0) << i;
    EXPECT_TRUE(logHas("CNGWinCrypt::Init: BCryptImportKey failed, 0xc000000d"));
    EXPECT_TRUE(logHas("CipherPlugin::TransformBuffer: Encrypt failed 0xc000000d"));
}

// No memory for a larger buffer: a null result, outLen 0, the lock released and the object
// still usable.
TEST_F(PluginFailure, BufferGrowthWithoutMemory) {
    CipherPlugin plugin(key);
    std::vector<unsigned char> plain(5000, 1);
    int n = 9;
    test::InjectFault("HeapAlloc", 0, 0, 1);
    EXPECT_EQ(plugin.TransformBuffer(plain.data(), 5000, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(logHas("CipherPlugin::TransformBuffer: out of memory"));
    test::InjectFault("HeapAlloc", 0, 0, 1);
    EXPECT_EQ(plugin.RestoreBuffer(nullptr, 5000, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_NE(plugin.TransformBuffer(plain.data(), 5000, &n), nullptr);
    EXPECT_EQ(n, 5010);
    std::thread([&] {
        EXPECT_NE(plugin.TransformBuffer(plain.data(), 10, &n), nullptr);
    }).join(); // PluginLock was released
}

TEST_F(PluginFailure, NoThreadLocalSlot) {
    platform::InjectFault("TlsAlloc", 8, 0, 1);
    EXPECT_THROW(CipherPlugin plugin(key), std::bad_alloc);
    EXPECT_TRUE(logHas("CipherPlugin::ctor(): TlsAlloc failed, 0x8"));
    CipherPlugin plugin(key); // the next one gets a slot
}

TEST_F(PluginFailure, ConstructionWithoutMemoryLeavesNothingBehind) {
    test::InjectFault("HeapAlloc", 0, 1, 1); // the restore buffer of the constructor
    EXPECT_THROW(CipherPlugin plugin(key), std::bad_alloc);
}

} // namespace
