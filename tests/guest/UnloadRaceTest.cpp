// A host that unloads the module the moment its threads say they are done: the threads are
// detached, so their ends (which release their records in the module) run while the host
// unloads. No cycle may crash or touch freed memory, and once every thread has ended the
// module is gone from the process.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VEVAZErizir.h"
#include "loader/HostOs.h"
#include "process/Process.h"
#include "support/BufferCalls.h"

namespace {

constexpr int kCycles = 300;
constexpr int kThreads = 16;

std::string ModulePath() {
    const char* path = std::getenv("VEVAZERIZIR_MODULE");
    return path ? path : GUEST_MODULE_PATH;
}

template <typename T> T Resolve(void* module, const char* name) {
    return reinterpret_cast<T>(host::FindFunction(module, name));
}

struct Functions {
    VEVAZErizirSetParamsFn setParams;
    VEVAZErizirTransformBufferFn transform;
    VEVAZErizirRestoreBufferFn restore;
    VEVAZErizirCreatePluginInterfaceFn create;
    bool complete() const { return setParams && transform && restore && create; }
};

Functions Find(void* module) {
    return {Resolve<VEVAZErizirSetParamsFn>(module, "SetParams"),
            Resolve<VEVAZErizirTransformBufferFn>(module, "TransformBuffer"),
            Resolve<VEVAZErizirRestoreBufferFn>(module, "RestoreBuffer"),
            Resolve<VEVAZErizirCreatePluginInterfaceFn>(module, "CreatePluginInterface")};
}

// A connection's worth of calls: a message out and in through the shared object, and one
// through an object of its own; true when both came back whole.
bool Connection(const Functions& f) {
    unsigned char plain[100];
    for (int i = 0; i < 100; ++i)
        plain[i] = static_cast<unsigned char>(i * 7 + 3);
    bool intact = true;
    IPlugin* object = f.create();
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && !object)
            return false;
        const test::BufferExports exports{f.transform, f.restore, nullptr};
        const test::BufferCalls calls =
            pass == 0 ? test::BufferCalls(exports) : test::BufferCalls(object);
        int length = 0, wanted = 0, got = 0;
        unsigned char back[101];
        unsigned char* message = calls.Transform(plain, 100, &length);
        unsigned char* buffer = calls.Restore(nullptr, 100, &wanted);
        if (!message || !buffer || length != wanted) {
            intact = false;
            continue;
        }
        for (int i = 0; i < length; ++i)
            buffer[i] = message[i];
        calls.Restore(back, length, &got);
        for (int i = 0; i < 100 && got == 100; ++i)
            intact = intact && back[i] == plain[i];
        intact = intact && got == 100;
    }
    DestroyPluginInterface(object);
    return intact;
}

// Waits, a bounded time, until the module is no longer in the process.
bool GoneWithin(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (!guest::ModuleIsLoaded(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// What the connections tell the host; for the life of the process, since a detached thread may
// still be inside notify_one when the host goes on.
std::mutex DoneMutex;
std::condition_variable DoneSaid;
int Done = 0;

// One cycle's connections: what they call, and how many of them broke.
struct Cycle {
    Functions functions;
    std::atomic<int>* broken;
};

void RunConnection(void* argument) {
    auto* work = static_cast<Cycle*>(argument);
    if (!Connection(work->functions))
        work->broken->fetch_add(1);
    std::lock_guard<std::mutex> lock(DoneMutex); // the host's word that this connection is over,
    ++Done;                                      // after which the thread touches nothing of it
    DoneSaid.notify_one();
}

class UnloadRace : public ::testing::TestWithParam<int> {};

TEST_P(UnloadRace, DetachedThreadsEndWhileTheHostUnloads) {
    // The first run with the default engine, the others with the pass-through engine, whose
    // objects are cheap to make: what is raced is the threads' ends, not the engines.
    host::SetEnv("VEVAZERIZIR_TRACE", GetParam() == 0 ? nullptr : "0x10");
    const std::string path = ModulePath();
    std::atomic<int> broken{0};
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        void* module = host::LoadModule(path);
        ASSERT_NE(module, nullptr) << "cycle " << cycle;
        Functions f = Find(module);
        ASSERT_TRUE(f.complete());
        ASSERT_EQ(f.setParams(nullptr, "VncPassword16chr"), 1);
        {
            std::lock_guard<std::mutex> lock(DoneMutex);
            Done = 0;
        }
        Cycle work{f, &broken};
        for (int t = 0; t < kThreads; ++t)
            ASSERT_TRUE(guest::StartDetachedThread(RunConnection, &work)) << "cycle " << cycle;
        {
            // Waiting, not spinning: on a machine of two cores a spinning host starves the
            // threads it waits for, and Wine's server with them.
            std::unique_lock<std::mutex> lock(DoneMutex);
            DoneSaid.wait(lock, [] { return Done == kThreads; });
        }
        ASSERT_TRUE(host::UnloadModule(module)) << "cycle " << cycle;
    }
    EXPECT_EQ(broken.load(), 0);
    EXPECT_TRUE(GoneWithin(path, 30)) << "the module stayed loaded after every thread ended";
}

INSTANTIATE_TEST_SUITE_P(Runs, UnloadRace, ::testing::Range(0, 5));

// A thread that has used the module and still lives: where its end would run the module's
// code (POSIX), the host's unload leaves the module loaded until that thread has ended; on
// Windows the loader orders thread ends against the unload, and the module goes at once.
TEST(UnloadRace, ALiveThreadThatUsedTheModule) {
    const std::string path = ModulePath();
    void* module = host::LoadModule(path);
    ASSERT_NE(module, nullptr);
    Functions f = Find(module);
    ASSERT_TRUE(f.complete());
    ASSERT_EQ(f.setParams(nullptr, "VncPassword16chr"), 1);
    std::atomic<bool> used{false}, finish{false};
    std::thread connection([&] {
        used = Connection(f);
        while (!finish)
            std::this_thread::yield();
    });
    while (!used)
        std::this_thread::yield();
    ASSERT_TRUE(host::UnloadModule(module));
    EXPECT_EQ(guest::ModuleIsLoaded(path), guest::kThreadEndsKeepTheModule);
    finish = true;
    connection.join();
    EXPECT_TRUE(GoneWithin(path, 30));
    // Loaded again, it starts afresh.
    module = host::LoadModule(path);
    ASSERT_NE(module, nullptr);
    auto getParams = Resolve<const char* (*)()>(module, "GetParams");
    ASSERT_NE(getParams, nullptr);
    EXPECT_STREQ(getParams(), "VNCPasswordNeeded");
    EXPECT_TRUE(host::UnloadModule(module));
}

} // namespace
