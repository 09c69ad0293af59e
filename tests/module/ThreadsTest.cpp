// Many host threads at once: one shared object, per-thread buffers, serialised engines.
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "support/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;
using test::LoggedModule;

template <typename Body> void RunThreads(int count, Body body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(body, i);
    for (std::thread& t : threads)
        t.join();
}

// Overlapping first calls end with one shared object, whose key all of them use.
TEST(Threads, ConcurrentFirstCallsMakeOneObject) {
    LoggedModule lm("0x23");
    lm.m.SetParams(nullptr, "abc");
    std::atomic<int> ready{0};
    std::vector<Bytes> messages(8);
    RunThreads(8, [&](int i) {
        ++ready;
        while (ready.load() < 8)
            std::this_thread::yield();
        messages[i] = Calls(lm.m).Send(test::Pattern(17));
    });
    EXPECT_EQ(lm.logCount(test::kCtorCalled), 1);
    for (const Bytes& message : messages)
        EXPECT_EQ(message, test::VectorMessage("wincrypt", "abc", 17));
}
// Threads never share a buffer, and every round trip on shared and own objects is exact.
class ThreadsRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(ThreadsRoundTrip, OnSharedAndOwnObjects) {
    LoggedModule lm(GetParam());
    lm.m.SetParams(nullptr, "VncPassword16chr");
    constexpr int kThreads = 6;
    std::atomic<int> failures{0};
    RunThreads(kThreads, [&](int t) {
        auto own = lm.m.NewPlugin();
        Calls shared(lm.m), mine(own.get());
        for (int round = 0; round < 200; ++round) {
            size_t size = static_cast<size_t>((round * 37 + t * 101) % 3000);
            Bytes plain = test::Pattern(size);
            const Calls& calls = round % 2 ? shared : mine;
            if (calls.Receive(calls.Send(plain), static_cast<int>(size)) != plain)
                ++failures;
        }
        own.reset();
    });
    EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ThreadsRoundTrip, ::testing::Values("0x1", "0x21", "0x11"));

// Buffers held at the same moment by different threads are different buffers.
TEST(Threads, BuffersHeldTogetherAreDistinct) {
    LoggedModule lm("0x11");
    constexpr int kThreads = 8;
    std::vector<unsigned char*> held(kThreads);
    std::atomic<int> arrived{0};
    RunThreads(kThreads, [&](int t) {
        Bytes plain(64, static_cast<unsigned char>(t));
        int n;
        held[t] = lm.m.TransformBuffer(plain.data(), 64, &n);
        ++arrived;
        while (arrived.load() < kThreads)
            std::this_thread::yield();
        // Every other thread has its message in its own buffer by now; ours is intact.
        EXPECT_EQ(Bytes(held[t] + 2, held[t] + 66), plain);
    });
    EXPECT_EQ(std::set<unsigned char*>(held.begin(), held.end()).size(), held.size());
}

TEST(Threads, FreeBufferFromAnotherThreadKeepsTheBuffer) {
    LoggedModule lm("0x11");
    Bytes plain = test::Pattern(40);
    int n;
    unsigned char* a = nullptr;
    std::promise<void> got, checked;
    std::thread owner([&] { // the buffer lives as long as the thread that got it
        a = lm.m.TransformBuffer(plain.data(), 40, &n);
        got.set_value();
        checked.get_future().wait();
    });
    got.get_future().wait();
    lm.m.FreeBuffer(a);
    EXPECT_EQ(Bytes(a + 2, a + 42), plain);
    checked.set_value();
    owner.join();
}

// The engine calls of all objects take turns: while K threads send large messages back to
// back, each on an object of its own, a small call on another thread waits only for the calls
// that were there before it and for what others take while those wait within the lock's
// patience (a millisecond, far less than one of these messages). Each sender then finishes at
// most three messages while the small call runs: the one under way or in line ahead of it, one
// taken ahead of a waiting call within that patience, and one that had returned just before the
// small call but was counted after. A lock that lets the sender that has just left take it again
// holds small calls off for dozens of messages. The median of the small calls is checked, as the
// thread that makes them may lose its processor for a while at any time; the senders stop when
// one call has waited for very many, so that such a lock fails without hanging.
TEST(Threads, ASmallCallWaitsOnlyForTheCallsAheadOfIt) {
    LoggedModule lm("0x0");
    lm.m.SetParams(nullptr, "VncPassword16chr");
    constexpr int kSenders = 2;
    constexpr long kMostPerCall = 3 * kSenders;
    constexpr long kStalled = 40; // messages during one call that end the test
    constexpr int kSmallCalls = 21;
    std::atomic<long> sent{0};
    std::atomic<bool> stop{false};
    std::atomic<int> sending{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
        senders.emplace_back([&] {
            auto own = lm.m.NewPlugin();
            Bytes plain = test::Pattern(4 << 20), head(64);
            ++sending;
            while (!stop) {
                int n = 0;
                unsigned char* message =
                    own->TransformBuffer(plain.data(), static_cast<int>(plain.size()), &n);
                ASSERT_NE(message, nullptr);
                std::copy(message, message + head.size(), head.begin()); // and on to the next
                ++sent;
            }
        });
    }
    while (sending.load() < kSenders || sent.load() < 4 * kSenders)
        std::this_thread::yield();
    std::atomic<long> before{0};
    std::atomic<bool> inside{false};
    std::thread watch([&] {
        while (!stop) {
            if (inside && sent.load() - before.load() > kStalled)
                stop = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto small = lm.m.NewPlugin();
    Bytes plain = test::Pattern(100);
    std::vector<long> during;
    while (static_cast<int>(during.size()) < kSmallCalls && !stop) {
        before = sent.load();
        inside = true;
        int n = 0;
        EXPECT_NE(small->TransformBuffer(plain.data(), static_cast<int>(plain.size()), &n),
                  nullptr);
        inside = false;
        during.push_back(sent.load() - before.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    watch.join();
    for (std::thread& t : senders)
        t.join();
    std::sort(during.begin(), during.end());
    EXPECT_LE(during[during.size() / 2], kMostPerCall)
        << "messages sent by the others during a small call (median of " << during.size()
        << "; most " << during.back() << ")";
}

} // namespace
