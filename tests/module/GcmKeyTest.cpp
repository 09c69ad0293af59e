// The GCM engine's key through the exports: derived from the whole password up to its comma, once
// per password that SetParams stores, whatever the number of objects and threads; no buffer call
// waits for a derivation; no object without a password.
#include <atomic>
#include <thread>

#include "support/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;
using test::LoggedModule;

const std::string kGcmTrace = test::Trace(test::kEngines[test::kGcm], 0x3);
const char kDerived[] = "CNGGcmCrypt::DeriveKey: key derived";

// Objects made with one password share its derivation; a password stored again that is the one
// derived costs none, another one costs one.
TEST(GcmKey, DerivedOncePerStoredPassword) {
    LoggedModule lm(kGcmTrace.c_str());
    ASSERT_EQ(lm.m.SetParams(nullptr, "first password"), 1);
    EXPECT_TRUE(test::RoundTrip(Calls(lm.m), 100));
    for (int i = 0; i < 5; ++i) {
        auto own = lm.m.NewPlugin();
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(test::RoundTrip(Calls(own.get()), 100));
    }
    EXPECT_EQ(lm.logCount(kDerived), 1);
    ASSERT_EQ(lm.m.SetParams(nullptr, "first password,other parts"), 1);
    lm.m.InitLogFlags();
    EXPECT_TRUE(test::RoundTrip(Calls(lm.m), 100));
    EXPECT_EQ(lm.logCount(kDerived), 1) << "the same password, stored again";
    ASSERT_EQ(lm.m.SetParams(nullptr, "second password"), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(test::RoundTrip(Calls(lm.m.NewPlugin().get()), 10));
    EXPECT_EQ(lm.logCount(kDerived), 2);
}

// Thirty-two threads make their first objects of a new password at once: one derivation, and
// every object works, with its own messages and with the shared object's.
TEST(GcmKey, ThreadsMakingObjectsAtOnceShareOneDerivation) {
    LoggedModule lm(kGcmTrace.c_str());
    ASSERT_EQ(lm.m.SetParams(nullptr, "thirty-two threads"), 1);
    constexpr int kThreads = 32;
    std::atomic<int> ready{0}, working{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            auto own = lm.m.NewPlugin();
            bool works = own && test::RoundTrip(Calls(own.get()), t * 10 + 1);
            // The shared object's messages, sent by all at once: each receiver takes them in
            // the order of its own calls, which is the sender's.
            Bytes plain = test::Pattern(static_cast<size_t>(t) + 1);
            works = works && Calls(own.get()).Receive(Calls(lm.m).Send(plain), t + 1) == plain;
            working += works;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(working.load(), kThreads);
    EXPECT_EQ(lm.logCount(kDerived), 1);
    EXPECT_EQ(lm.logCount(test::kCtorCalled), kThreads + 1);
}

// While one thread makes an object of a new password, another makes round trips through the
// shared object: neither ParamsLock, which every buffer call of the shared object takes, nor
// PluginLock is held for the derivation.
TEST(GcmKey, NoBufferCallWaitsForADerivationThread) {
    LoggedModule lm(kGcmTrace.c_str());
    ASSERT_EQ(lm.m.SetParams(nullptr, "the shared object's"), 1);
    ASSERT_TRUE(test::RoundTrip(Calls(lm.m), 40));
    ASSERT_EQ(lm.m.SetParams(nullptr, "a new object's"), 1);
    std::atomic<int> phase{0}; // 1: the new object is being made; 2: it is made
    std::atomic<long> before{0}, during{0};
    std::atomic<bool> failed{false};
    std::thread streaming([&] {
        while (phase.load() < 2) {
            int seen = phase.load();
            if (!test::RoundTrip(Calls(lm.m), 40))
                failed = true;
            if (seen == 0)
                ++before;
            else if (seen == 1 && phase.load() == 1)
                ++during; // begun and ended while the object was being made
        }
    });
    while (before.load() == 0)
        std::this_thread::yield();
    phase = 1;
    std::unique_ptr<DsmPlugin> own = lm.m.NewPlugin();
    phase = 2;
    streaming.join();
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(lm.logCount(kDerived), 2);
    // A round trip takes microseconds, the derivation a good part of a second.
    EXPECT_GE(during.load(), 10) << "round trips of the shared object while the key was derived";
}

// Without a password the engine makes no object, says why, and writes no all-zero-key line; once
// the password is set, objects work.
TEST(GcmKey, NoPasswordNoObject) {
    LoggedModule lm(kGcmTrace.c_str());
    EXPECT_EQ(lm.m.NewPlugin(), nullptr);
    unsigned char plain[8] = {};
    int size = -7;
    EXPECT_EQ(lm.m.TransformBuffer(plain, 8, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(lm.logCount("CNGGcmCrypt::Init: no key set: the engine needs the password before "
                          "the object is made"),
              2);
    EXPECT_EQ(lm.logCount("CipherPlugin::ctor(): engine set-up failed 0xc0000142"), 2);
    EXPECT_EQ(lm.logCount("CreatePluginInterface(): no plug-in object could be made"), 1);
    EXPECT_EQ(lm.logCount("GetPlugin(): no plug-in object could be made"), 1);
    EXPECT_EQ(lm.logCount("all-zero key"), 0);
    EXPECT_EQ(lm.logCount(kDerived), 0);
    ASSERT_EQ(lm.m.SetParams(nullptr, "set at last"), 1);
    EXPECT_TRUE(test::RoundTrip(Calls(lm.m), 8));
    EXPECT_TRUE(test::RoundTrip(Calls(lm.m.NewPlugin().get()), 8));
}

// The key is the whole text before the first comma: the table's message of a 20-byte password
// is restored under that password with more parts behind it, and refused under its first 16
// bytes, which the CBC engines would take for the same key.
TEST(GcmKey, TheWholePasswordCounts) {
    LoggedModule lm(test::Trace(test::kEngines[test::kGcm], 0x1).c_str());
    test::GcmVector v;
    for (const test::GcmVector& record : test::GcmVectors())
        if (record.password == "VncPassword16chrXYZW" && record.plain.size() == 17)
            v = record;
    ASSERT_FALSE(v.message.empty());
    for (const char* params : {"VncPassword16chrXYZW,more,parts", "VncPassword16chr"}) {
        ASSERT_EQ(lm.m.SetParams(nullptr, params), 1);
        auto own = lm.m.NewPlugin();
        ASSERT_NE(own, nullptr);
        Bytes plain = Calls(own.get()).Receive(v.message, 17);
        if (std::string(params).size() > 16)
            EXPECT_EQ(plain, v.plain) << params;
        else
            EXPECT_TRUE(plain.empty()) << params;
    }
    EXPECT_EQ(lm.logCount("CNGGcmCrypt::Decrypt: message not authentic"), 1);
}

} // namespace
