// The pass-through engine: its tag in front of the unchanged data, the tag check on the way
// back, its sizes, and the lines it logs.
#include <climits>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "crypt/NoCrypt.h"
#include "support/LogFixture.h"
#include "support/TestSupport.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned char kGuard = 0xEE; // fills the room that an engine must not write

class NoCryptLog : public test::LogFixture {};

TEST(NoCrypt, EncryptSizeIsTheLengthAndTheTag) {
    NoCrypt engine;
    EXPECT_EQ(engine.GetEncryptSize(0), 2);
    EXPECT_EQ(engine.GetEncryptSize(1), 3);
    EXPECT_EQ(engine.GetEncryptSize(100), 102);
    EXPECT_EQ(engine.GetEncryptSize(INT_MAX - 2), INT_MAX);
    // No message exists for these lengths: the answer is 0, never a wrapped size.
    EXPECT_EQ(engine.GetEncryptSize(-1), 0);
    EXPECT_EQ(engine.GetEncryptSize(INT_MIN), 0);
    EXPECT_EQ(engine.GetEncryptSize(INT_MAX - 1), 0);
}

TEST(NoCrypt, EncryptPutsTheTagBeforeTheData) {
    NoCrypt engine;
    ASSERT_EQ(engine.Init(nullptr), 0); // reads no key
    const unsigned char plain[] = {0x01, 0x02, 0x03};
    Bytes out(8, kGuard);
    EXPECT_EQ(engine.Encrypt(plain, 3, out.data(), engine.GetEncryptSize(3), 5), 0);
    EXPECT_EQ(out, (Bytes{0xA3, 0x17, 0x01, 0x02, 0x03, kGuard, kGuard, kGuard}));
}

TEST(NoCrypt, EncryptRefusesTooSmallACapacityBeforeWriting) {
    NoCrypt engine;
    const unsigned char plain[] = {0x01, 0x02, 0x03};
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{4}}) {
        SCOPED_TRACE(capacity);
        Bytes out(8, kGuard);
        EXPECT_EQ(engine.Encrypt(plain, 3, out.data(), 5, capacity),
                  static_cast<CryptStatus>(0xC0000023));
        EXPECT_EQ(out, Bytes(8, kGuard));
    }
}

TEST(NoCrypt, DecryptDropsTheTag) {
    NoCrypt engine;
    Bytes message = {0xA3, 0x17, 0x01, 0x02, 0x03};
    Bytes out(6, kGuard);
    int outLength = 0;
    EXPECT_EQ(engine.Decrypt(message.data(), 5, out.data(), 3, &outLength), 0);
    EXPECT_EQ(outLength, 3);
    EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x03, kGuard, kGuard, kGuard}));
    EXPECT_EQ(message, (Bytes{0xA3, 0x17, 0x01, 0x02, 0x03})); // the source stays as it was

    Bytes tagOnly = {0xA3, 0x17};
    Bytes empty(4, kGuard);
    outLength = 0;
    EXPECT_EQ(engine.Decrypt(tagOnly.data(), 2, empty.data(), 0, &outLength), 0);
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(empty, Bytes(4, kGuard));
}

// A message of more plain bytes than the host asked for: nothing reaches the destination. One
// of fewer arrives with their number, and the destination's bytes behind them stay as they were.
TEST_F(NoCryptLog, RefusesMorePlainBytesThanAsked) {
    OpenLog("0x1");
    NoCrypt engine;
    Bytes message = {0xA3, 0x17, 0x01, 0x02, 0x03};
    for (int asked : {0, 2}) {
        Bytes out(6, kGuard);
        int outLength = 0;
        EXPECT_EQ(engine.Decrypt(message.data(), 5, out.data(), asked, &outLength),
                  static_cast<CryptStatus>(0xC000000D));
        EXPECT_EQ(outLength, 0);
        EXPECT_EQ(out, Bytes(6, kGuard));
    }
    for (int asked : {3, 4}) {
        Bytes out(6, kGuard);
        int outLength = 0;
        EXPECT_EQ(engine.Decrypt(message.data(), 5, out.data(), asked, &outLength), 0);
        EXPECT_EQ(outLength, 3);
        EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x03, kGuard, kGuard, kGuard}));
    }
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "NoCrypt::Decrypt: message holds 3 plain bytes, at most 0 expected",
                         "NoCrypt::Decrypt: message holds 3 plain bytes, at most 2 expected"}));
}

// Messages that NoCrypt must refuse, with the line it writes for each.
struct Refusal {
    const char* name;
    Bytes memory; // what lies at the source, the message and what follows it
    int length;   // the message's length
    const char* line;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class NoCryptRefusal : public NoCryptLog, public ::testing::WithParamInterface<Refusal> {};

TEST_P(NoCryptRefusal, LeavesDestinationAndLengthAlone) {
    OpenLog("0x1");
    const Refusal& r = GetParam();
    NoCrypt engine;
    Bytes source = r.memory;
    Bytes out(16, kGuard);
    int outLength = 0;
    EXPECT_EQ(engine.Decrypt(source.data(), r.length, out.data(), 2, &outLength),
              static_cast<CryptStatus>(0xC0000702));
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(out, Bytes(16, kGuard));
    EXPECT_EQ(Log(), std::vector<std::string>{r.line});
}

INSTANTIATE_TEST_SUITE_P(
    Messages, NoCryptRefusal,
    ::testing::Values(
        // The head of a CNGWinCrypt message (engine_messages.txt, key abc, one plain byte).
        Refusal{"CngMessage", test::FromHex("a321581ac1350b2a917b8c09e543ff22057f"), 18,
                "CNGWinCrypt::Decrypt: unable to handle message with version prefix a321 (2 "
                "bytes)"},
        Refusal{"SwappedTag",
                {0x17, 0xA3, 0x01, 0x02},
                4,
                "CNGWinCrypt::Decrypt: unable to handle message with version prefix 17a3 (2 "
                "bytes)"},
        // One byte, with the tag's second byte right behind it: reading past the message would
        // find a valid tag.
        Refusal{"OneByte",
                {0xA3, 0x17, 0x01},
                1,
                "CNGWinCrypt::Decrypt: unable to handle message with version prefix a3 (1 "
                "bytes)"}));

// With TRACE_VERBOSE: the lines of a whole life, in order. Init and Encrypt log nothing.
TEST_F(NoCryptLog, TracesItsCalls) {
    OpenLog("0x3");
    {
        NoCrypt engine;
        engine.Init(nullptr);
        const unsigned char plain[] = {0x01, 0x02, 0x03};
        int size = engine.GetEncryptSize(3);
        Bytes message(static_cast<size_t>(size));
        ASSERT_EQ(engine.Encrypt(plain, 3, message.data(), size, message.size()), 0);
        Bytes out(message.size());
        int outLength = 0;
        ASSERT_EQ(engine.Decrypt(message.data(), size, out.data(), 3, &outLength), 0);
    }
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "NoCrypt::NoCrypt: called", "NoCrypt::GetEncryptSize: requested length 3",
                         "NoCrypt::Decrypt: requested length 5", "NoCrypt::~NoCrypt: called"}));
}

} // namespace
