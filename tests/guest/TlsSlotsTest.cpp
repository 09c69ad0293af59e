// Objects take no process-wide resource of their own: the module uses one thread-local slot
// whatever the number of objects, so a host with one object per connection passes thousands
// of them, and its own thread-local slots and threads still work while they are alive.
#include <memory>
#include <thread>
#include <vector>

#include "process/Process.h"
#include "support/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;

constexpr size_t kObjects = 5000; // more slots than any platform has

TEST(TlsSlots, ThousandsOfObjectsEachRoundTripAndTheHostKeepsItsSlots) {
    test::LoggedModule lm("0x11");
    ASSERT_EQ(lm.m.SetParams(nullptr, "VncPassword16chr"), 1);
    std::vector<std::unique_ptr<DsmPlugin>> objects;
    for (size_t i = 0; i < kObjects; ++i) {
        auto object = lm.m.NewPlugin();
        ASSERT_NE(object, nullptr) << "object " << i;
        objects.push_back(std::move(object));
    }
    Bytes plain = test::Pattern(300);
    for (size_t i = 0; i < objects.size(); ++i) {
        Calls calls(objects[i].get());
        ASSERT_EQ(calls.Receive(calls.Send(plain), 300), plain) << "object " << i;
    }
    // Another thread gets its own records in the same objects.
    std::thread([&] {
        for (size_t i = 0; i < objects.size(); i += 97) {
            Calls calls(objects[i].get());
            EXPECT_EQ(calls.Receive(calls.Send(plain), 300), plain) << "object " << i;
        }
    }).join();
    EXPECT_TRUE(guest::HostTakesThreadSlots(64)) << "the host could not take slots of its own";
    bool started = false;
    std::thread([&] { started = true; }).join();
    EXPECT_TRUE(started);

    // Numbers of destroyed objects are taken again, and their records start empty.
    objects.resize(10);
    auto again = lm.m.NewPlugin();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Calls(again.get()).Receive(Calls(again.get()).Send(plain), 300), plain);
    EXPECT_EQ(Calls(lm.m).Receive(Calls(lm.m).Send(plain), 300), plain);
}

} // namespace
