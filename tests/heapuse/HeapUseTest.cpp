// Heap allocations of steady-state round trips through the loaded module: none, for every
// engine, on the thread that made the object and on another one, once the buffers have
// reached their size.
//
// This program replaces malloc and its kin (glibc lets an executable do so) and forwards them
// to glibc's own allocator. The module is loaded into this process, so its allocations, those
// of libstdc++'s operator new and those of OpenSSL all come through here.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <malloc.h>
#include <thread>
#include <vector>

#include "support/BufferCalls.h"
#include "support/EngineNames.h"
#include "support/TestSupport.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* memory);
}

namespace {

// Counted on the thread that sets the flag, so that other threads do not disturb a count.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;

inline void Note() {
    if (tCounting)
        ++tAllocations;
}

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    Note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    Note();
    return __libc_calloc(count, size);
}
void* realloc(void* memory, size_t size) noexcept {
    Note();
    return __libc_realloc(memory, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
    Note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    Note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    Note();
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* memory = __libc_memalign(alignment, size);
    if (!memory)
        return ENOMEM;
    *result = memory;
    return 0;
}
void* valloc(size_t size) noexcept {
    Note();
    return __libc_memalign(4096, size);
}
void* pvalloc(size_t size) noexcept {
    Note();
    return __libc_memalign(4096, (size + 4095) & ~size_t{4095});
}
void free(void* memory) noexcept {
    __libc_free(memory);
}

} // extern "C"

namespace {

constexpr int kRoundTrips = 10000;
// The largest first: smaller messages then fit the buffers it leaves.
const int kSizes[] = {65536, 0, 1, 15, 16, 255, 256, 1000, 1024, 16383, 16384, 65535};
constexpr int kMaxSize = 65536;

// The allocations that `work` makes on the calling thread.
long CountAllocations(const std::function<void()>& work) {
    tAllocations = 0;
    tCounting = true;
    work();
    tCounting = false;
    return tAllocations;
}

using test::BufferCalls;

// A host's side of round trips: the plain text, and room for what comes back.
struct Host {
    Host() : plain(kMaxSize), out(kMaxSize + 64) {
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    // One message out and back in the two restore phases; false when the text is not the same.
    bool RoundTrip(const BufferCalls& calls, int size) {
        int length = 0;
        unsigned char* message = calls.Transform(plain.data(), size, &length);
        int needed = 0;
        unsigned char* in = calls.Restore(nullptr, size, &needed);
        if (!message || !in || needed != length)
            return false;
        std::memcpy(in, message, static_cast<size_t>(length)); // the read from the peer
        int restored = -1;
        calls.Restore(out.data(), length, &restored);
        return restored == size && std::memcmp(out.data(), plain.data(), size) == 0;
    }
    // kRoundTrips round trips over all sizes; the number that failed.
    int Run(const BufferCalls& calls) {
        int failed = 0;
        for (int i = 0; i < kRoundTrips; ++i)
            failed += !RoundTrip(calls, kSizes[i % std::size(kSizes)]);
        return failed;
    }
    std::vector<unsigned char> plain, out;
};

class AllocTest : public ::testing::TestWithParam<test::EngineInfo> {
protected:
    void SetUp() override {
        test::SetEnv("VEVAZERIZIR_TRACE", test::Trace(GetParam()).c_str());
        ASSERT_TRUE(module.CreatePluginInterface && module.InitLogFlags && module.SetParams);
        module.InitLogFlags();
        ASSERT_EQ(1, module.SetParams(nullptr, "password"));
    }

    // Round trips on this thread and then on a new one, each warmed up first; the steady ones
    // must allocate nothing, and the first call on the new thread must be seen allocating
    // (its buffers), which shows that the count reaches into the module.
    void Check(const BufferCalls& calls) {
        Host host;
        for (int size : kSizes)
            ASSERT_TRUE(host.RoundTrip(calls, size)) << "warm-up of " << size << " bytes";
        int failed = 0;
        long here = CountAllocations([&] { failed = host.Run(calls); });
        EXPECT_EQ(0, failed) << "round trips that did not give the text back";
        EXPECT_EQ(0, here) << "allocations in " << kRoundTrips
                           << " steady round trips on the constructing thread";

        long first = 0, there = 0;
        int warmFailed = 0, otherFailed = 0;
        std::thread other([&] {
            Host local;
            first = CountAllocations([&] {
                for (int size : kSizes)
                    warmFailed += !local.RoundTrip(calls, size);
            });
            there = CountAllocations([&] { otherFailed = local.Run(calls); });
        });
        other.join();
        EXPECT_EQ(0, warmFailed + otherFailed) << "round trips on the other thread that failed";
        EXPECT_GT(first, 0) << "the first calls on a thread make its buffers, yet none was seen";
        EXPECT_EQ(0, there) << "allocations in " << kRoundTrips
                            << " steady round trips on another thread";
    }

    test::Module module;
};

TEST_P(AllocTest, OwnObjectRoundTripsAllocateNothing) {
    IPlugin* object = module.CreatePluginInterface();
    ASSERT_NE(nullptr, object);
    Check(BufferCalls(object));
    delete object;
}

TEST_P(AllocTest, SharedObjectRoundTripsAllocateNothing) {
    Check(BufferCalls(module));
}

// The counter itself: it sees this thread's allocations, only while it counts, and not those
// of other threads.
TEST(AllocCounter, CountsThisThreadWhileCounting) {
    void* volatile kept = nullptr;
    EXPECT_EQ(1, CountAllocations([&] { kept = std::malloc(24); }));
    std::free(kept);
    EXPECT_EQ(1, CountAllocations([&] { kept = new int(5); }));
    delete static_cast<int*>(kept);
    EXPECT_EQ(0, CountAllocations([] {}));

    std::atomic<int> stage{0};
    std::thread other([&] {
        while (stage.load() != 1) {
        }
        for (int i = 0; i < 100; ++i) {
            void* volatile memory = std::malloc(32);
            std::free(memory);
        }
        stage.store(2);
    });
    long here = CountAllocations([&] {
        stage.store(1);
        while (stage.load() != 2) {
        }
    });
    other.join();
    EXPECT_EQ(0, here) << "another thread's allocations were counted here";
}

INSTANTIATE_TEST_SUITE_P(Engines, AllocTest, ::testing::ValuesIn(test::kEngines),
                         [](const ::testing::TestParamInfo<test::EngineInfo>& info) {
                             return std::string(info.param.label);
                         });

} // namespace
