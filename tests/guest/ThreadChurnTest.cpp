// A server with a thread per connection: thousands of threads that each make one large round
// trip and end. What they leave behind in the heap stays small, in the shared object and in
// an object of the host's own, while the objects live on.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "process/Process.h"
#include "support/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;

constexpr int kThreads = 3000;
constexpr int kAtOnce = 4;
constexpr size_t kSize = 64 * 1024;
constexpr size_t kBound = 32u << 20; // 3000 ended threads kept about 384 MiB

// kThreads threads, kAtOnce at a time, each with one round trip of kSize bytes; the number of
// round trips that failed.
int Churn(const Calls& calls, int threads) {
    std::atomic<int> failed{0};
    const Bytes plain = test::Pattern(kSize);
    for (int started = 0; started < threads; started += kAtOnce) {
        std::vector<std::thread> batch;
        for (int i = 0; i < kAtOnce && started + i < threads; ++i)
            batch.emplace_back([&] {
                if (calls.Receive(calls.Send(plain), static_cast<int>(kSize)) != plain)
                    ++failed;
            });
        for (std::thread& t : batch)
            t.join();
    }
    return failed;
}

TEST(ThreadChurn, EndedThreadsLeaveNoBuffersInTheSharedObject) {
    test::LoggedModule lm("0x1");
    ASSERT_EQ(lm.m.SetParams(nullptr, "VncPassword16chr"), 1);
    Calls calls(lm.m);
    ASSERT_EQ(Churn(calls, 2 * kAtOnce), 0); // the object, and what the first threads set up
    size_t before = guest::HeapInUse();
    EXPECT_EQ(Churn(calls, kThreads), 0);
    size_t after = guest::HeapInUse();
    EXPECT_LT(after, before + kBound) << (after - before) / 1024 << " KiB more in use";
}

TEST(ThreadChurn, EndedThreadsLeaveNoBuffersInOwnObjects) {
    test::LoggedModule lm("0x1");
    ASSERT_EQ(lm.m.SetParams(nullptr, "VncPassword16chr"), 1);
    auto own = lm.m.NewPlugin();
    ASSERT_NE(own, nullptr);
    Calls calls(own.get());
    ASSERT_EQ(Churn(calls, 2 * kAtOnce), 0);
    size_t before = guest::HeapInUse();
    EXPECT_EQ(Churn(calls, kThreads), 0);
    size_t after = guest::HeapInUse();
    EXPECT_LT(after, before + kBound) << (after - before) / 1024 << " KiB more in use";
    // The object still works on the thread that made it, and ends cleanly.
    Bytes plain = test::Pattern(100);
    EXPECT_EQ(calls.Receive(calls.Send(plain), 100), plain);
    own.reset();
}

} // namespace
