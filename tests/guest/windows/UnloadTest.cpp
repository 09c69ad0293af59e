// FreeLibrary runs the module's teardown under the loader lock, where no library may be loaded
// or unloaded. Objects that the host leaves alive are released there, with their CryptoAPI
// contexts and CNG handles: the providers they used must stay in the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <windows.h>

#include "VEVAZErizir.h"
#include "loader/HostOs.h"
#include "support/BufferCalls.h"
#include "support/TestSupport.h"

namespace {

bool Loaded(const wchar_t* library) {
    return GetModuleHandleW(library) != nullptr;
}

TEST(WindowsUnload, AnObjectLeftAliveUnloadsNoOtherLibrary) {
    ASSERT_FALSE(Loaded(L"rsaenh.dll")) << "the host has the provider of its own";
    test::SetEnv("VEVAZERIZIR_TRACE", "0x20"); // the CryptoAPI engine
    const char* path = std::getenv("VEVAZERIZIR_MODULE");
    void* module = host::LoadModule(path ? path : GUEST_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    auto setParams =
        reinterpret_cast<int (*)(void*, const char*)>(host::FindFunction(module, "SetParams"));
    auto create =
        reinterpret_cast<IPlugin* (*)()>(host::FindFunction(module, "CreatePluginInterface"));
    ASSERT_EQ(setParams(nullptr, "VncPassword16chr"), 1);
    IPlugin* object = create();
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(test::RoundTrip(test::BufferCalls(object), 100));
    ASSERT_TRUE(Loaded(L"rsaenh.dll"));
    // The object is left alive for the unload to release.
    ASSERT_TRUE(host::UnloadModule(module));
    EXPECT_TRUE(Loaded(L"rsaenh.dll")) << "the provider went under the loader lock";
}

} // namespace
