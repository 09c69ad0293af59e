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

} // namespace
