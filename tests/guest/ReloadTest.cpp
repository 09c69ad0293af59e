// A host that loads its plug-in when a connection starts and unloads it when the connection
// ends: every cycle of load, key, round trips, Shutdown and unload works in one process, and
// nothing that the module opened or allocated stays behind it: no handle, no heap (a runtime
// linked into the module that allocates at load and never frees would leave some every cycle).
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "VEVAZErizir.h"
#include "loader/HostOs.h"
#include "process/Process.h"
#include "support/BufferCalls.h"
#include "support/TestSupport.h"

namespace {

constexpr int kCycles = 1200;
constexpr int kWarmCycles = 10; // the first loads may open what the process keeps for good
// Heap that the remaining cycles may leave in use, all of them together: less than a kilobyte a
// cycle.
constexpr long long kHeapSlack = 1 << 20;

std::string ModulePath() {
    const char* path = std::getenv("VEVAZERIZIR_MODULE");
    return path ? path : GUEST_MODULE_PATH;
}

template <typename T> T Resolve(void* module, const char* name) {
    return reinterpret_cast<T>(host::FindFunction(module, name));
}

// What went wrong in one cycle, or "" when all of it worked.
std::string Cycle(const std::string& path) {
    void* module = host::LoadModule(path);
    if (!module)
        return "the module did not load";
    auto setParams = Resolve<int (*)(void*, const char*)>(module, "SetParams");
    auto shutdown = Resolve<int (*)()>(module, "Shutdown");
    auto create = Resolve<IPlugin* (*)()>(module, "CreatePluginInterface");
    test::BufferExports exports{
        Resolve<unsigned char* (*)(unsigned char*, int, int*)>(module, "TransformBuffer"),
        Resolve<unsigned char* (*)(unsigned char*, int, int*)>(module, "RestoreBuffer"), nullptr};
    const test::BufferCalls shared(exports);
    std::string failure;
    if (!setParams || !shutdown || !create || !exports.transform || !exports.restore)
        failure = "an export is missing";
    else if (setParams(nullptr, "VncPassword16chr") != 1)
        failure = "SetParams refused the key";
    else if (!test::RoundTrip(shared, 1) || !test::RoundTrip(shared, 100) ||
             !test::RoundTrip(shared, 3000))
        failure = "a round trip through the exports failed";
    if (failure.empty()) {
        IPlugin* object = create();
        if (!object) {
            failure = "CreatePluginInterface gave no object";
        } else {
            if (!test::RoundTrip(test::BufferCalls(object), 40))
                failure = "a round trip through an object failed";
            DestroyPluginInterface(object);
        }
    }
    if (shutdown && shutdown() != 1 && failure.empty())
        failure = "Shutdown did not return 1";
    if (!host::UnloadModule(module) && failure.empty())
        failure = "the module did not unload";
    return failure;
}

class Reload : public ::testing::TestWithParam<test::EngineInfo> {};

// With the log on, so that each load opens a log file that its unload must close.
TEST_P(Reload, EveryCycleWorksAndNothingStaysBehind) {
    test::TempDir dir;
    test::SetEnv("KVL_LOG", dir.str().c_str());
    test::SetEnv("VEVAZERIZIR_TRACE", test::Trace(GetParam(), 0x1).c_str());
    guest::KeepSystemLibraries();
    std::string path = ModulePath();
    long warmHandles = 0;
    long long warmHeap = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        // On a connection's thread, as such hosts do: on Linux its end gives up the reference
        // that keeps the module loaded, so every cycle loads a fresh module.
        std::string failure;
        std::thread([&] { failure = Cycle(path); }).join();
        ASSERT_EQ(failure, "") << "in cycle " << cycle;
        ASSERT_FALSE(guest::ModuleIsLoaded(path)) << "in cycle " << cycle;
        if (cycle == kWarmCycles) {
            warmHandles = guest::OpenHandles();
            ASSERT_GT(warmHandles, 0) << "this platform gives no count of open handles";
            warmHeap = static_cast<long long>(guest::HeapInUse());
            ASSERT_GT(warmHeap, 0) << "this platform gives no count of the heap in use";
        }
    }
    long long heapLeft = static_cast<long long>(guest::HeapInUse()) - warmHeap;
    EXPECT_TRUE(std::filesystem::exists(test::LogPath(dir.path()))) << "the log was never open";
    EXPECT_LE(guest::OpenHandles(), warmHandles + 2)
        << "handles still open after " << kCycles - kWarmCycles << " more cycles";
    EXPECT_LT(heapLeft, kHeapSlack)
        << "heap left in use after " << kCycles - kWarmCycles << " more cycles";
}

INSTANTIATE_TEST_SUITE_P(Engines, Reload,
                         ::testing::Values(test::kEngines[test::kCng],
                                           test::kEngines[test::kCryptoApi]),
                         [](const ::testing::TestParamInfo<test::EngineInfo>& info) {
                             return std::string(info.param.name);
                         });

// A host whose connection threads leave their objects alive when the connection ends, and that
// unloads the module then: the unload destroys those objects, with what wraps them for the
// host, and every cycle's module is gone before the next one loads (on Linux once the
// connection's thread, which held a reference, has ended).
TEST(Reload, ObjectsLeftAliveAreFreedByTheUnload) {
    constexpr int kObjects = 100;
    test::SetEnv("VEVAZERIZIR_TRACE", test::Trace(test::kEngines[test::kPassThrough]).c_str());
    guest::KeepSystemLibraries();
    std::string path = ModulePath();
    long long warmHeap = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        void* module = host::LoadModule(path);
        ASSERT_NE(module, nullptr) << "in cycle " << cycle;
        auto create = Resolve<IPlugin* (*)()>(module, "CreatePluginInterface");
        ASSERT_NE(create, nullptr);
        bool worked = true;
        std::thread connection([&] {
            for (int i = 0; i < kObjects && worked; ++i) {
                IPlugin* object = create();
                worked = object && test::RoundTrip(test::BufferCalls(object), 40);
            }
        });
        connection.join();
        ASSERT_TRUE(worked) << "in cycle " << cycle;
        ASSERT_TRUE(host::UnloadModule(module));
        ASSERT_FALSE(guest::ModuleIsLoaded(path)) << "in cycle " << cycle;
        if (cycle == kWarmCycles)
            warmHeap = static_cast<long long>(guest::HeapInUse());
    }
    long long heapLeft = static_cast<long long>(guest::HeapInUse()) - warmHeap;
    EXPECT_LT(heapLeft, kHeapSlack) << "heap left in use after " << kCycles - kWarmCycles
                                    << " more cycles of " << kObjects << " objects left alive";
}

} // namespace
