// The plug-in objects behind the buffer calls: buffers, engines, keys and object lifetimes.
#include <future>
#include <thread>

#include "support/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;
using test::LoggedModule;

// On the constructing thread the first buffers are 1024 bytes; a larger message replaces them.
TEST(Plugin, ConstructingThreadStartsWith1024Bytes) {
    LoggedModule lm("0x10");
    auto p = lm.m.NewPlugin();
    Bytes plain(1023, 0x5a);
    int n = 0;
    unsigned char* first = p->TransformBuffer(plain.data(), 1022, &n);
    EXPECT_EQ(n, 1024);
    unsigned char* again = p->TransformBuffer(plain.data(), 10, &n);
    EXPECT_EQ(again, first);
    EXPECT_EQ(n, 12);
    unsigned char* grown = p->TransformBuffer(plain.data(), 1023, &n);
    EXPECT_EQ(n, 1025);
    EXPECT_EQ(Bytes(grown + 2, grown + 1025), plain);
    unsigned char* restore = p->RestoreBuffer(nullptr, 1022, &n);
    EXPECT_EQ(n, 1024);
    EXPECT_NE(restore, nullptr);
}

// Another thread starts with no buffers; it gets one of the message size and reuses it.
TEST(Plugin, OtherThreadGetsItsOwnBuffers) {
    LoggedModule lm("0x10");
    auto p = lm.m.NewPlugin();
    Bytes plain(300, 1);
    int n = 0;
    unsigned char* mine = p->TransformBuffer(plain.data(), 300, &n);
    unsigned char *theirs = nullptr, *theirsSmaller = nullptr, *theirsLarger = nullptr;
    std::thread([&] {
        int m = 0;
        theirs = p->TransformBuffer(plain.data(), 200, &m);
        theirsSmaller = p->TransformBuffer(plain.data(), 100, &m);
        theirsLarger = p->TransformBuffer(plain.data(), 300, &m);
    }).join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirsSmaller, theirs);
    EXPECT_NE(theirsLarger, nullptr);
    EXPECT_EQ(p->TransformBuffer(plain.data(), 300, &n), mine) << "the first thread's buffer stays";
}

TEST(Plugin, NullDataGivesNullAndLeavesOutLen) {
    LoggedModule lm("0x1");
    int n = 77;
    EXPECT_EQ(lm.m.TransformBuffer(nullptr, 10, &n), nullptr);
    EXPECT_EQ(n, 77);
    EXPECT_TRUE(lm.logHas(test::kInputIsNull));
}

TEST(Plugin, PassThroughRestoreInTwoPhases) {
    LoggedModule lm("0x13");
    int n = 0;
    unsigned char* buffer = lm.m.RestoreBuffer(nullptr, 100, &n);
    ASSERT_EQ(n, 102);
    Bytes data = test::Pattern(100);
    buffer[0] = 0xA3;
    buffer[1] = 0x17;
    std::copy(data.begin(), data.end(), buffer + 2);
    Bytes out(102, 0);
    EXPECT_EQ(lm.m.RestoreBuffer(out.data(), 102, &n), buffer);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), data);

    // A second phase of 0 bytes calls no engine.
    int before = lm.logCount("NoCrypt::Decrypt: requested length");
    EXPECT_EQ(lm.m.RestoreBuffer(out.data(), 0, &n), buffer);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(lm.logCount("NoCrypt::Decrypt: requested length"), before);
}

// A call with a NULL destination is a first phase, also after a first phase: it asks for a
// message of as many plain bytes as its length says.
TEST(Plugin, NullDestinationIsAlwaysAFirstPhase) {
    LoggedModule lm("0x13");
    int n = 0;
    ASSERT_NE(lm.m.RestoreBuffer(nullptr, 40, &n), nullptr);
    ASSERT_EQ(n, 42);
    unsigned char* buffer = lm.m.RestoreBuffer(nullptr, n, &n);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(n, 44) << "the size of a message of 42 plain bytes, not a restore";
    EXPECT_EQ(lm.logCount("NoCrypt::Decrypt: requested length"), 0);
    // The plain length asked for is now 42: a message of 42 plain bytes arrives whole.
    Bytes plain = test::Pattern(42), out(42);
    buffer[0] = 0xA3;
    buffer[1] = 0x17;
    std::copy(plain.begin(), plain.end(), buffer + 2);
    EXPECT_EQ(lm.m.RestoreBuffer(out.data(), 44, &n), buffer);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(out, plain);
}

// The results of an empty message and of a refused one are the same: the restore buffer and 0
// plain bytes. Only the plain length asked for tells them apart, and for 0 only the log.
TEST(Plugin, EmptyAndRefusedMessagesGiveTheSameResult) {
    LoggedModule lm("0x1");
    lm.m.SetParams(nullptr, "abc");
    Calls calls(lm.m);
    Bytes empty = calls.Send(Bytes()), other = test::VectorMessage("cng", "VncPassword16chr", 0);
    ASSERT_EQ(empty.size(), other.size());
    for (int asked : {0, 40}) {
        SCOPED_TRACE("asked for " + std::to_string(asked));
        for (const Bytes* message : {&empty, &other}) {
            int n = -7;
            unsigned char* buffer = lm.m.RestoreBuffer(nullptr, asked, &n);
            ASSERT_NE(buffer, nullptr);
            std::copy(message->begin(), message->end(), buffer);
            Bytes out(64, 0xEE);
            size_t lines = lm.messages().size();
            n = -7;
            EXPECT_EQ(lm.m.RestoreBuffer(out.data(), static_cast<int>(message->size()), &n),
                      buffer);
            EXPECT_EQ(n, 0);
            EXPECT_EQ(out, Bytes(64, 0xEE));
            EXPECT_EQ(lm.messages().size() - lines, message == &empty ? 0u : 2u)
                << "the message under another key is refused with its error lines";
        }
    }
}

TEST(Plugin, ForeignTagIsRefused) {
    LoggedModule lm("0x11");
    int n = 0;
    unsigned char* buffer = lm.m.RestoreBuffer(nullptr, 3, &n);
    buffer[0] = 0xA3;
    buffer[1] = 0x21;
    Bytes out(5, 0xEE);
    lm.m.RestoreBuffer(out.data(), 5, &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, Bytes(5, 0xEE));
    std::vector<std::string> lines = lm.messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "CNGWinCrypt::Decrypt: unable to handle message with version prefix a321 (2 bytes)");
    EXPECT_EQ(lines.back(), "CipherPlugin::RestoreBuffer: Decrypt failed 0xc0000702");
}

// A second phase longer than the restore buffer, or on a thread without one, is refused
// before the engine reads anything.
TEST(Plugin, SecondPhaseBeyondTheRestoreBuffer) {
    LoggedModule lm("0x13");
    auto p = lm.m.NewPlugin();
    int n = 0;
    p->RestoreBuffer(nullptr, 2000, &n); // 2002 bytes
    Bytes out(4096);
    p->RestoreBuffer(out.data(), 2003, &n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(
        lm.logHas("CipherPlugin::RestoreBuffer: message of 2003 bytes exceeds the restore buffer"));
    std::thread([&] {
        int m = 5;
        EXPECT_EQ(p->RestoreBuffer(out.data(), 10, &m), nullptr) << "this thread has none";
        EXPECT_EQ(m, 0);
    }).join();
    EXPECT_EQ(lm.logCount("NoCrypt::Decrypt: requested length"), 0);
}

TEST(Plugin, NegativeLengthsAllocateNothing) {
    LoggedModule lm("0x1");
    Bytes data(8);
    int n = 5;
    EXPECT_EQ(lm.m.TransformBuffer(data.data(), -1, &n), nullptr);
    EXPECT_EQ(n, 0);
    n = 5;
    EXPECT_EQ(lm.m.RestoreBuffer(nullptr, -3, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(lm.logHas("CipherPlugin::TransformBuffer: no message for datalen=-1"));
    EXPECT_TRUE(lm.logHas("CipherPlugin::RestoreBuffer: no message for datalen=-3"));
}

// Zero plain bytes still make the message that the peer reads for zero bytes, so both sides
// stay in step.
class ZeroBytes : public ::testing::TestWithParam<const char*> {};

TEST_P(ZeroBytes, KeepBothSidesInStep) {
    LoggedModule lm(GetParam());
    lm.m.SetParams(nullptr, "abc");
    auto viewer = lm.m.NewPlugin();
    Calls server(lm.m), client(viewer.get());
    for (size_t size : {0, 5, 0, 0, 17}) {
        Bytes plain = test::Pattern(size);
        Bytes message = server.Send(plain);
        EXPECT_EQ(client.Receive(message, static_cast<int>(size)), plain) << size;
    }
    if (std::string(GetParam()) == "0x1") {
        EXPECT_EQ(server.Send(Bytes()), test::VectorMessage("cng", "abc", 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ZeroBytes, ::testing::Values("0x1", "0x21", "0x11"));

TEST(Plugin, FreeBufferReleasesOnlyTheCallersBuffers) {
    LoggedModule lm("0x13");
    Calls calls(lm.m);
    Bytes plain = test::Pattern(50);
    int n = 0;
    unsigned char* sent = lm.m.TransformBuffer(plain.data(), 50, &n);
    unsigned char* restore = lm.m.RestoreBuffer(nullptr, 50, &n);
    std::thread([&] { lm.m.FreeBuffer(sent); }).join(); // another thread's pointer
    lm.m.FreeBuffer(nullptr);
    lm.m.FreeBuffer(plain.data());
    EXPECT_EQ(Bytes(sent + 2, sent + 52), plain) << "not released, content intact";
    EXPECT_EQ(lm.logCount(test::kFreeBufferCalled), 3);

    lm.m.FreeBuffer(sent);
    EXPECT_EQ(lm.m.RestoreBuffer(nullptr, 50, &n), restore) << "the restore buffer stays";
    EXPECT_EQ(calls.Send(plain).size(), 52u) << "a new transform buffer is made";
    lm.m.FreeBuffer(restore);
    EXPECT_EQ(calls.Receive(calls.Send(plain), 50), plain);
}

// The destructor frees the records of the threads that still live; a thread that ended took its
// record with it.
TEST(Plugin, DestructorCountsTheRecordsOfLiveThreads) {
    LoggedModule lm("0x13");
    auto p = lm.m.NewPlugin();
    Bytes plain(10);
    int n;
    p->TransformBuffer(plain.data(), 10, &n);
    std::thread([&] { p->TransformBuffer(plain.data(), 10, &n); }).join(); // ended
    std::promise<void> used, destroyed;
    std::thread live([&] {
        p->FreeBuffer(nullptr); // FreeBuffer alone makes a record too
        used.set_value();
        destroyed.get_future().wait();
    });
    used.get_future().wait();
    p.reset();
    destroyed.set_value();
    live.join();
    EXPECT_TRUE(lm.logHas("CipherPlugin::dtor(): 2 TLS data cleaned up"));
}

TEST(Plugin, FirstCallMayBeARestore) {
    LoggedModule lm("0x23");
    lm.m.SetParams(nullptr, "abc");
    EXPECT_EQ(Calls(lm.m).Receive(test::VectorMessage("wincrypt", "abc", 1), 1), test::Pattern(1));
    EXPECT_EQ(lm.logCount(test::kCtorCalled), 1);
}

TEST(Plugin, FreeBufferAndInitLogFlagsMakeNoObject) {
    LoggedModule lm("0x3");
    unsigned char byte = 0;
    lm.m.FreeBuffer(&byte);
    lm.m.InitLogFlags();
    EXPECT_EQ(lm.logCount(test::kCtorCalled), 0);
    EXPECT_TRUE(lm.logHas("FreeBuffer(): called with buffer="));
    EXPECT_TRUE(lm.logHas("InitLogFlags() called"));
}

TEST(Plugin, NewKeyReachesTheSharedObjectAfterInitLogFlags) {
    LoggedModule lm("0x21");
    Calls calls(lm.m);
    lm.m.SetParams(nullptr, "abc");
    EXPECT_EQ(calls.Send(test::Pattern(16)), test::VectorMessage("wincrypt", "abc", 16));
    lm.m.SetParams(nullptr, "VncPassword16chr");
    EXPECT_EQ(calls.Send(test::Pattern(16)), test::VectorMessage("wincrypt", "abc", 16));
    lm.m.InitLogFlags();
    EXPECT_EQ(calls.Send(test::Pattern(16)),
              test::VectorMessage("wincrypt", "VncPassword16chr", 16));
}

TEST(Plugin, OwnObjectsAreIndependent) {
    LoggedModule lm("0x21");
    lm.m.SetParams(nullptr, "abc");
    Calls shared(lm.m);
    Bytes plain = test::Pattern(17);
    shared.Send(plain);
    auto a = lm.m.NewPlugin();
    lm.m.SetParams(nullptr, "VncPassword16chr");
    auto b = lm.m.NewPlugin();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(Calls(a.get()).Send(plain), test::VectorMessage("wincrypt", "abc", 17));
    a.reset();
    lm.m.InitLogFlags(); // drops the shared object only
    EXPECT_EQ(Calls(b.get()).Send(plain), test::VectorMessage("wincrypt", "VncPassword16chr", 17));
    EXPECT_EQ(shared.Send(plain), test::VectorMessage("wincrypt", "VncPassword16chr", 17));
    b.reset();
    EXPECT_EQ(shared.Receive(test::VectorMessage("wincrypt", "VncPassword16chr", 17), 17), plain);
}

TEST(Plugin, EngineBitsChooseTheEngine) {
    for (const char* trace : {"0x30", "0x10"}) {
        LoggedModule lm(trace);
        EXPECT_EQ(Calls(lm.m).Send(Bytes{1, 2, 3}), (Bytes{0xA3, 0x17, 1, 2, 3})) << trace;
    }
}

TEST(Plugin, CryptoApiEngineMessages) {
    LoggedModule lm("0x21");
    lm.m.SetParams(nullptr, "VncPassword16chrXYZW");
    Calls calls(lm.m);
    for (size_t size : {1, 15, 16, 1000}) {
        Bytes message = test::VectorMessage("wincrypt", "VncPassword16chr", size);
        EXPECT_EQ(calls.Send(test::Pattern(size)), message);
        EXPECT_EQ(calls.Receive(message, static_cast<int>(size)), test::Pattern(size));
    }
}

} // namespace
