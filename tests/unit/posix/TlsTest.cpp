// The POSIX layer's thread-local slots: as many as Windows guarantees, freed slots cleared in
// every thread, and a value that stays readable until the module has seen its thread end.
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/System.h"

namespace {

TEST(TlsSlots, RunOutAtTheGuaranteedCountAndComeBack) {
    std::vector<DWORD> slots;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES && slots.size() < 5000;)
        slots.push_back(slot);
    // The test program holds no other slot (the module takes one, for its first object).
    EXPECT_EQ(slots.size(), 64u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    ASSERT_FALSE(slots.empty());
    EXPECT_TRUE(TlsFree(slots.back()));
    EXPECT_FALSE(TlsFree(slots.back())) << "a slot freed twice";
    DWORD again = TlsAlloc();
    EXPECT_EQ(again, slots.back());
    slots.back() = again;
    for (DWORD slot : slots)
        TlsFree(slot);
}

// A freed slot that is handed out again starts empty in every thread, as on Windows.
TEST(TlsSlots, FreeClearsTheSlotInEveryThread) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int value = 1;
    bool set = false, stale = true;
    std::thread other([&] {
        set = TlsSetValue(slot, &value);
        TlsFree(slot);
        DWORD reused = TlsAlloc();
        stale = reused != slot || TlsGetValue(reused) != nullptr;
        TlsFree(reused);
    });
    other.join();
    EXPECT_TRUE(set);
    EXPECT_FALSE(stale);
    EXPECT_EQ(TlsGetValue(slot), nullptr);
}

} // namespace
