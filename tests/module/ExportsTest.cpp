// Identity, lifecycle and key exports of the loaded module.
#include <cstring>

#include "support/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;
using test::LoggedModule;

const std::string k127(127, 'k');
const std::string k128(128, 'k');
const std::string kLongTail = "tenchars10," + std::string(300, 't');

struct Step {
    bool hostHandle;
    const char* params; // null: a null pointer
    int result;
};

struct KeyCase {
    const char* name;
    std::vector<Step> steps;
    std::string params; // what GetParams answers afterwards
    bool errorLine;     // whether the last step writes an error line
};

const char kNeeded[] = "VNCPasswordNeeded";

class KeyStore : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyStore, KeepsTheKeyRules) {
    LoggedModule lm("0x1");
    const KeyCase& c = GetParam();
    static int handle;
    for (const Step& s : c.steps)
        EXPECT_EQ(lm.m.SetParams(s.hostHandle ? &handle : nullptr, s.params), s.result)
            << (s.params ? s.params : "(null)");
    EXPECT_EQ(std::string(lm.m.GetParams()), c.params);
    EXPECT_EQ(lm.logHas("SetParams(): key not set"), c.errorLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyStore,
    ::testing::Values(
        KeyCase{"NoCall", {}, kNeeded, false},
        KeyCase{"KeyBeforeComma", {{false, "abc,def", 1}}, "abc", false},
        KeyCase{"LeadingComma", {{false, "abc", 1}, {false, ",abc", 1}}, kNeeded, false},
        KeyCase{"EmptyText", {{false, "abc", 1}, {false, "", 1}}, kNeeded, false},
        KeyCase{"Longest", {{false, k127.c_str(), 1}}, k127, false},
        KeyCase{
            "TooLongClearsOldKey", {{false, "abc", 1}, {false, k128.c_str(), -1}}, kNeeded, true},
        KeyCase{"OnlyKeyPartCounts", {{false, kLongTail.c_str(), 1}}, "tenchars10", false},
        KeyCase{"HostHandleIgnored", {{false, "abc", 1}, {true, "xyz", 1}}, "abc", false},
        KeyCase{"HostHandleWithNull", {{false, "abc", 1}, {true, nullptr, 1}}, "abc", false},
        KeyCase{"NullClearsKey", {{false, "abc", 1}, {false, nullptr, -1}}, kNeeded, true},
        KeyCase{"AnyByteButComma", {{false, "a b\t\x7f\xff", 1}}, "a b\t\x7f\xff", false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(KeyStore, NullParamsLine) {
    LoggedModule lm("0x1");
    EXPECT_EQ(lm.m.SetParams(nullptr, nullptr), -1);
    EXPECT_TRUE(lm.logHas("SetParams(): key not set because params == NULL"));
}

// Bytes behind a shorter key are zero: a long key, then a short one, encrypts as the short.
TEST(KeyStore, ShorterKeyLeavesNoTail) {
    LoggedModule lm(nullptr);
    lm.m.SetParams(nullptr, "abcdefghijklmnopqrstuvwxyz");
    lm.m.SetParams(nullptr, "abc");
    EXPECT_EQ(test::ToHex(Calls(lm.m).Send(test::Pattern(17))),
              test::ToHex(test::VectorMessage("cng", "abc", 17)));
}

// No key: the engine's key is sixteen zero bytes.
TEST(KeyStore, NoKeyMeansZeroBytes) {
    LoggedModule lm("0x20");
    lm.m.SetParams(nullptr, ",ignored");
    EXPECT_EQ(test::ToHex(Calls(lm.m).Send(test::Pattern(15))),
              test::ToHex(test::VectorMessage("wincrypt", "", 15)));
}

// An AES object made without a key writes one error line: its messages use sixteen zero bytes
// as the key. The shared object and an object of the host's own are checked; the pass-through
// engine has no key to miss.
const char kNoKeyLine[] = "CipherPlugin::ctor(): no key set: messages use an all-zero key";

struct NoKeyCase {
    const char* name;
    const char* trace;
    std::vector<const char*> keys; // SetParams texts in order; null: a null pointer
    int lines;                     // no-key lines for the two objects
};

class NoKey : public ::testing::TestWithParam<NoKeyCase> {};

TEST_P(NoKey, OneLinePerObjectWithoutAKey) {
    const NoKeyCase& c = GetParam();
    LoggedModule lm(c.trace);
    for (const char* key : c.keys)
        lm.m.SetParams(nullptr, key);
    EXPECT_FALSE(Calls(lm.m).Send(test::Pattern(10)).empty());
    EXPECT_NE(lm.m.NewPlugin(), nullptr);
    EXPECT_EQ(lm.logCount(kNoKeyLine), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoKey,
                         ::testing::Values(NoKeyCase{"CngNeverSet", "0x1", {}, 2},
                                           NoKeyCase{"CryptoApiEmptyKey", "0x21", {""}, 2},
                                           NoKeyCase{"CngKeyPartEmpty", "0x1", {"abc", ",abc"}, 2},
                                           NoKeyCase{"CngKeyCleared", "0x1", {"abc", nullptr}, 2},
                                           NoKeyCase{"CngKeySet", "0x1", {"abc"}, 0},
                                           NoKeyCase{"CryptoApiKeySet", "0x21", {"abc"}, 0},
                                           NoKeyCase{"PassThroughNeedsNone", "0x11", {}, 0}),
                         [](const ::testing::TestParamInfo<NoKeyCase>& info) {
                             return std::string(info.param.name);
                         });

// A SetParams with a host handle is ignored: a trace line says so, the key stays as it was
// (here none), and nothing is an error.
TEST(KeyStore, HostHandleCallIsTraced) {
    const char line[] = "SetParams(): hostHandle is not NULL: call ignored, key unchanged";
    LoggedModule lm("0x3");
    static int handle;
    EXPECT_EQ(lm.m.SetParams(&handle, "abc"), 1);
    EXPECT_STREQ(lm.m.GetParams(), kNeeded);
    EXPECT_EQ(lm.logCount(line), 1);
    EXPECT_EQ(lm.m.SetParams(nullptr, "abc"), 1);
    EXPECT_EQ(lm.logCount(line), 1) << "a null handle is no such call";
}

TEST(Identity, Description) {
    test::Module m;
    const char* d = m.Description();
    EXPECT_STREQ(d, "VE VAZ Erizir,1.2.1.27,Oct 25 2017,Korvane,VEVAZErizir.dsm");
    EXPECT_EQ(m.Description(), d);
    for (size_t i = std::strlen(d); i < 256; ++i)
        ASSERT_EQ(d[i], '\0') << i;
}

TEST(Identity, StreamingIsNotSupportedAndNotLogged) {
    LoggedModule lm("0x3");
    EXPECT_FALSE(lm.m.SupportsPluginStreaming());
    EXPECT_TRUE(lm.m.SupportsPluginStreaming() == false);
    EXPECT_FALSE(std::filesystem::exists(lm.log())) << "it is not even a first log call";
}

TEST(Lifecycle, CallsReturnOneAndTrace) {
    LoggedModule lm("0x3");
    EXPECT_EQ(lm.m.Startup(), 1);
    EXPECT_EQ(lm.m.Reset(), 1);
    EXPECT_EQ(lm.m.Shutdown(), 1);
    EXPECT_EQ(lm.m.Shutdown(), 1) << "a second Shutdown finds the log closed";
    std::vector<std::string> expected = {"Startup() called", "Reset() called", "Shutdown() called",
                                         "Reset() called"};
    EXPECT_EQ(lm.messages(), expected);
}

TEST(Lifecycle, BufferCallsWorkAfterShutdown) {
    LoggedModule lm("0x23");
    lm.m.SetParams(nullptr, "abc");
    Calls calls(lm.m);
    EXPECT_EQ(calls.Send(test::Pattern(1)), test::VectorMessage("wincrypt", "abc", 1));
    lm.m.Shutdown();
    size_t lines = lm.messages().size();
    EXPECT_EQ(calls.Send(test::Pattern(16)), test::VectorMessage("wincrypt", "abc", 16));
    EXPECT_EQ(calls.Receive(test::VectorMessage("wincrypt", "abc", 17), 17), test::Pattern(17));
    EXPECT_EQ(lm.messages().size(), lines) << "nothing is written after Shutdown";
}

// With every trace bit that writes something, neither the key nor the parameter text that
// carries it reaches the log, in any engine.
class NoSecretInLog : public ::testing::TestWithParam<const char*> {};

TEST_P(NoSecretInLog, WithEveryTraceBit) {
    LoggedModule lm(GetParam());
    const char key[] = "Sekr3tPassw0rd!!";
    ASSERT_EQ(lm.m.SetParams(nullptr, "Sekr3tPassw0rd!!,SecondFieldText"), 1);
    EXPECT_STREQ(lm.m.GetParams(), key);
    lm.m.SetParams(nullptr, (std::string(200, 'S') + "ekr3t").c_str()); // refused, too long
    lm.m.SetParams(nullptr, "Sekr3tPassw0rd!!");
    Calls calls(lm.m);
    Bytes plain = test::Pattern(100);
    EXPECT_EQ(calls.Receive(calls.Send(plain), 100), plain);
    auto own = lm.m.NewPlugin();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(Calls(own.get()).Receive(Calls(own.get()).Send(plain), 100), plain);
    own.reset();
    lm.m.InitLogFlags();
    lm.m.Shutdown();

    std::string log = test::ReadFile(lm.log());
    ASSERT_FALSE(log.empty());
    for (const std::string& secret :
         {std::string("Sekr3t"), std::string("SecondFieldText"), std::string("ekr3t"),
          test::ToHex(reinterpret_cast<const unsigned char*>(key), 16),
          test::ToHex(reinterpret_cast<const unsigned char*>(key), 4)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(Engines, NoSecretInLog, ::testing::Values("0x7", "0x27", "0x17"));

} // namespace
