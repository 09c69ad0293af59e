// Thread-local slots are a process-wide resource of a fixed number (about 1088 on Windows and
// Linux). When none is left, a new object cannot be made: CreatePluginInterface and the first
// buffer call give NULL with an out-length of 0 and the process lives on; once slots are free
// again, both work.
#include <memory>
#include <vector>

#include "module/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;

constexpr size_t kEnough = 5000; // more than any platform has

// A first buffer call of the shared object: its result and out-length.
void FirstSharedCall(const test::Module& m, unsigned char** result, int* outLen) {
    unsigned char byte = 1;
    *outLen = -1;
    *result = m.TransformBuffer(&byte, 1, outLen);
}

TEST(TlsSlots, ObjectsUntilNoneCanBeMadeThenMoreOnceSomeAreGone) {
    test::LoggedModule lm("0x11");
    std::vector<std::unique_ptr<DsmPlugin>> objects;
    while (objects.size() < kEnough) {
        auto object = lm.m.NewPlugin();
        if (!object)
            break;
        objects.push_back(std::move(object));
    }
    unsigned char* shared = nullptr;
    int sharedLen = 0;
    FirstSharedCall(lm.m, &shared, &sharedLen);
    ASSERT_LT(objects.size(), kEnough) << "slots never ran out";
    EXPECT_GT(objects.size(), 100u);
    EXPECT_TRUE(lm.logHas("CipherPlugin::ctor(): TlsAlloc failed, 0x"));
    EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(sharedLen, 0);

    objects.resize(objects.size() - 10);
    auto again = lm.m.NewPlugin();
    ASSERT_NE(again, nullptr);
    Bytes plain = test::Pattern(300);
    EXPECT_EQ(Calls(again.get()).Receive(Calls(again.get()).Send(plain), 300), plain);
    EXPECT_EQ(Calls(lm.m).Receive(Calls(lm.m).Send(plain), 300), plain);
    EXPECT_EQ(Calls(objects.front().get()).Receive(Calls(objects.front().get()).Send(plain), 300),
              plain);
}

// The host itself has taken every slot: the module fails cleanly, and works once the host
// has given them back. Nothing here may need a slot while none is left, so the checks wait.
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
    unsigned char* shared = nullptr;
    int sharedLen = 0;
    FirstSharedCall(lm.m, &shared, &sharedLen);
    for (DWORD slot : slots)
        TlsFree(slot);

    ASSERT_LT(slots.size(), kEnough) << "slots never ran out";
    EXPECT_EQ(object, nullptr);
    if (object)
        platform::HostDeletePlugin(object);
    EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(sharedLen, 0);
    Bytes plain = test::Pattern(300);
    auto own = lm.m.NewPlugin();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(Calls(own.get()).Receive(Calls(own.get()).Send(plain), 300), plain);
    EXPECT_EQ(Calls(lm.m).Receive(Calls(lm.m).Send(plain), 300), plain);
}

} // namespace
