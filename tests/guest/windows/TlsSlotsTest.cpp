// A host that has itself taken every thread-local slot with TlsAlloc (on Windows the module
// and the host share the process's slots): the module fails cleanly, and works once the host
// has given them back.
#include <vector>
#include <windows.h>

#include "support/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;

constexpr size_t kEnough = 5000; // more than the platform has

// Nothing here may need a slot while none is left, so the checks wait.
TEST(TlsSlots, HostThatTookEverySlot) {
    test::LoggedModule lm("0x11");
    ASSERT_EQ(lm.m.SetParams(nullptr, "VncPassword16chr"), 1);
    std::vector<DWORD> slots;
    slots.reserve(kEnough);
    while (slots.size() < kEnough) {
        DWORD slot = TlsAlloc();
        if (slot == TLS_OUT_OF_INDEXES)
            break;
        slots.push_back(slot);
    }
    IPlugin* object = lm.m.CreatePluginInterface();
    unsigned char byte = 1;
    int sharedLen = -1;
    unsigned char* shared = lm.m.TransformBuffer(&byte, 1, &sharedLen); // the first buffer call
    for (DWORD slot : slots)
        TlsFree(slot);

    ASSERT_LT(slots.size(), kEnough) << "slots never ran out";
    EXPECT_EQ(object, nullptr);
    if (object)
        DestroyPluginInterface(object);
    EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(sharedLen, 0);
    Bytes plain = test::Pattern(300);
    auto own = lm.m.NewPlugin();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(Calls(own.get()).Receive(Calls(own.get()).Send(plain), 300), plain);
    EXPECT_EQ(Calls(lm.m).Receive(Calls(lm.m).Send(plain), 300), plain);
}

} // namespace
