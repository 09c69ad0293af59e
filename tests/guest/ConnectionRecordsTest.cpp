// A server with an object and a thread per connection: what a connection's thread allocates in
// the module on its first call is its record and its table of records, and that table holds
// the objects that the thread has used, not every object of the process.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "process/Process.h"
#include "support/ModuleFixture.h"

namespace {

using test::Calls;

constexpr int kPlain = 16;
// What may differ between two threads' first calls, each on one object: the heap's own
// bookkeeping. A table by object number took 8 bytes for every object below the one used:
// 32 KiB more on the last of 4000 objects than on the first.
constexpr size_t kSlack = 512;

// The heap that one round trip of kPlain bytes on `object`, this thread's first call into
// the module, leaves in use. No other thread may allocate meanwhile.
size_t FirstCallHeap(DsmPlugin* object) {
    // The C runtime's own set-up for this thread (glibc: its arena and cache) comes first;
    // volatile, so that the compiler keeps the pair.
    void* volatile first = std::malloc(64);
    std::free(first);
    unsigned char plain[kPlain];
    std::memset(plain, 0x5A, sizeof plain);
    unsigned char restored[kPlain + 1] = {};
    Calls calls(object);
    const size_t before = guest::HeapInUse();
    int size = 0, want = 0, got = 0;
    unsigned char* message = calls.Transform(plain, kPlain, &size);
    unsigned char* buffer = calls.Restore(nullptr, kPlain, &want);
    if (message && buffer && size == want) {
        std::memmove(buffer, message, static_cast<size_t>(size));
        calls.Restore(restored, want, &got);
    }
    const size_t after = guest::HeapInUse();
    EXPECT_EQ(size, kPlain + 2); // the pass-through engine's tag and the plain bytes
    EXPECT_EQ(got, kPlain);
    EXPECT_EQ(std::memcmp(restored, plain, kPlain), 0);
    return after - before;
}

// Objects of the pass-through engine, made on this thread.
std::vector<std::unique_ptr<DsmPlugin>> MakeObjects(test::LoggedModule& lm, size_t count) {
    EXPECT_EQ(lm.m.SetParams(nullptr, "VncPassword16chr"), 1);
    std::vector<std::unique_ptr<DsmPlugin>> objects;
    for (size_t i = 0; i < count; ++i) {
        auto object = lm.m.NewPlugin();
        EXPECT_NE(object, nullptr) << "object " << i;
        if (!object)
            break;
        objects.push_back(std::move(object));
    }
    return objects;
}

// A thread on the last of 4000 objects allocates no more than a thread on the first.
TEST(ConnectionRecords, AThreadOnTheLastOfThousandsOfObjectsAllocatesLittle) {
    test::LoggedModule lm("0x10");
    auto objects = MakeObjects(lm, 4000);
    ASSERT_EQ(objects.size(), 4000u);
    size_t first = 0, last = 0;
    std::thread([&] { first = FirstCallHeap(objects.front().get()); }).join();
    std::thread([&] { last = FirstCallHeap(objects.back().get()); }).join();
    EXPECT_LT(last, first + kSlack)
        << "bytes: " << first << " on the first object, " << last << " on the last";
}

// `threads` threads alive at once, thread i on object i, started one after another so that
// each one measures its own first call alone; the mean of what they allocated.
size_t MeanHeapPerConnection(const std::vector<std::unique_ptr<DsmPlugin>>& objects,
                             size_t threads) {
    std::mutex mutex;
    std::condition_variable measuredOne, released; // each with a waiter of its own kind
    size_t measured = 0;
    bool release = false;
    size_t total = 0;
    std::vector<std::thread> connections;
    connections.reserve(threads); // no allocation of this thread while another one measures
    for (size_t i = 0; i < threads; ++i) {
        connections.emplace_back([&, i] {
            size_t heap = FirstCallHeap(objects[i].get());
            std::unique_lock<std::mutex> lock(mutex);
            total += heap;
            ++measured;
            measuredOne.notify_one();
            released.wait(lock, [&] { return release; }); // the connection stays open
        });
        std::unique_lock<std::mutex> lock(mutex);
        measuredOne.wait(lock, [&] { return measured == i + 1; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    for (std::thread& t : connections)
        t.join();
    return total / threads;
}

TEST(ConnectionRecords, HeapPerConnectionThreadDoesNotGrowWithConnections) {
    test::LoggedModule lm("0x10");
    auto objects = MakeObjects(lm, 1000);
    ASSERT_EQ(objects.size(), 1000u);
    const size_t few = MeanHeapPerConnection(objects, 100);
    const size_t many = MeanHeapPerConnection(objects, 1000);
    EXPECT_LT(many, few + kSlack) << "bytes per connection: " << few << " with 100, " << many
                                  << " with 1000";
}

} // namespace
