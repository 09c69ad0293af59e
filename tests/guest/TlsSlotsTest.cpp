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

TEST(TlsSlots, ObjectsUntilNoneCanBeMadeThenMoreOnceSomeAreGone) {
    test::LoggedModule lm("0x11");
    std::vector<std::unique_ptr<DsmPlugin>> objects;
    while (objects.size() < kEnough) {
        auto object = lm.m.NewPlugin();
        if (!object)
            break;
        objects.push_back(std::move(object));
    }
    unsigned char byte = 1;
    int sharedLen = -1;
    unsigned char* shared = lm.m.TransformBuffer(&byte, 1, &sharedLen); // the first buffer call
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

} // namespace
