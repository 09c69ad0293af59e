// Hostile input through the exports and through the IPlugin slots, for each engine: null
// pointers, impossible lengths, second phases without or beyond a restore buffer, and damaged,
// cut and foreign messages. Each row must give its error lines and a safe result: never more
// plain bytes than the message holds, and, under the asan preset, no read outside the message,
// since every host buffer has exactly the size the host would give it and every restore buffer
// exactly the size its first phase asked for.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/BufferCalls.h"
#include "support/TestSupport.h"

namespace {

using test::kCng;
using test::kCryptoApi;
using test::kEngines;
using test::kGcm;
using test::kPassThrough;
typedef test::EngineId Engine;

enum Surface { kExports, kSlots };

// A host buffer of exactly `size` bytes; a length that no host could back gets one byte.
std::vector<unsigned char> HostBuffer(long long size) {
    return std::vector<unsigned char>(size > 0 && size <= (1 << 20) ? size : 1);
}

// The buffer calls of one test: the exports (the shared object) or an object's slots.
class Host : public test::BufferCalls {
public:
    using BufferCalls::BufferCalls;
    // A first phase for `plain` bytes whose restore buffer has exactly the size it reports
    // (the buffer is released first: the constructing thread starts with 1024 bytes).
    unsigned char* ExactRestoreBuffer(int plain, int* size) const {
        Free(Restore(nullptr, plain, size));
        return Restore(nullptr, plain, size);
    }
    // This engine's message for the 40 plain bytes 0, 1, ..., 39.
    std::vector<unsigned char> Message() const {
        std::vector<unsigned char> plain(40);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<unsigned char>(i);
        int size = 0;
        const unsigned char* message = Transform(plain.data(), 40, &size);
        return message ? std::vector<unsigned char>(message, message + size)
                       : std::vector<unsigned char>();
    }
};

// --- The table -------------------------------------------------------------------------

enum class Call {
    kTransform,   // TransformBuffer(data, datalen, outLen)
    kFirstPhase,  // RestoreBuffer(NULL, datalen, outLen)
    kSecondPhase, // a first phase, the message into the restore buffer, RestoreBuffer(data, ...)
};

// What the restore buffer holds before a second phase.
enum class Message {
    kNone,       // nothing: the first phase asked for 2000 plain bytes, all zero
    kOneByte,    // A3
    kTagOnly,    // the engine's tag (A3 21 for CryptoAPI, which has none)
    kTruncated,  // the engine's message for 40 bytes without its last byte
    kBitFlipped, // the same with bit 0 flipped in the last byte of the second-to-last block
    kFlippedTag, // the same with bit 0 flipped in its second byte
    kForeignTag, // another engine's tag and 48 bytes (the pass-through tag and 40 for CNG)
    kUnknownTag, // 00 00 and 48 bytes
};

// How the second phase's thread came to its restore buffer.
enum class Setup {
    kFirstPhase,   // a first phase for the message, with a buffer of exactly its size
    kNoFirstPhase, // none: a thread that never called before
    kFreed,        // a first phase, then FreeBuffer of its buffer
};

struct PerEngine {
    int outLen;
    std::vector<std::string> lines; // the error lines, in order
};

PerEngine Same(int outLen, std::vector<std::string> lines) {
    return {outLen, std::move(lines)};
}

// What one engine must answer.
struct Answer {
    Engine engine;
    PerEngine expect;
};

// One hostile call and what each engine must answer.
struct Row {
    Row(std::string rowName, Call rowCall, long long length)
        : name(std::move(rowName)), call(rowCall), datalen(length) {}
    Row& NullData() { return nullData = true, *this; }
    Row& NullOutLen() { return nullOutLen = true, *this; }
    // A second phase over `kind`, with the message's size as its length.
    Row& Holding(Message kind) { return message = kind, messageLength = true, *this; }
    Row& After(Setup how) { return setup = how, *this; }
    Row& GivesRestoreBuffer() { return restoreBufferResult = true, *this; }
    // Each engine of the module's table must have its answer: a row without one fails.
    Row& Expect(std::initializer_list<Answer> answers) {
        for (const Answer& answer : answers)
            expect[answer.engine] = answer.expect, given[answer.engine] = true;
        return *this;
    }
    Row& ExpectAll(const PerEngine& all) {
        for (int e = 0; e < test::kEngineCount; ++e)
            expect[e] = all, given[e] = true;
        return *this;
    }

    std::string name;
    Call call;
    long long datalen;
    bool nullData = false;
    bool nullOutLen = false;
    Message message = Message::kNone;
    bool messageLength = false; // the length passed is the message's size
    Setup setup = Setup::kFirstPhase;
    bool restoreBufferResult = false;     // else the result is null
    PerEngine expect[test::kEngineCount]; // by engine
    bool given[test::kEngineCount] = {};  // by engine: its answer is named
};

const std::string kTransform = "CipherPlugin::TransformBuffer: ";
const std::string kRestore = "CipherPlugin::RestoreBuffer: ";

// The line of a message longer than the restore buffer.
PerEngine Beyond(long long datalen, int size) {
    return Same(0, {kRestore + "message of " + std::to_string(datalen) +
                    " bytes exceeds the restore buffer of " + std::to_string(size) + " bytes"});
}
// A tagged engine's refusal of a message without its tag, in the line of `engine` (the CNG and
// pass-through engines write CNGWinCrypt's).
PerEngine Untagged(const std::string& engine, const std::string& dump) {
    return Same(0, {engine + "::Decrypt: unable to handle message with version prefix " + dump,
                    kRestore + "Decrypt failed 0xc0000702"});
}
PerEngine Untagged(const std::string& dump) {
    return Untagged("CNGWinCrypt", dump);
}
// The CNG engine's refusal of a ciphertext.
PerEngine CngRefuses(const std::string& code) {
    return Same(
        0, {"CNGWinCrypt::Decrypt: decrypt failed, " + code, kRestore + "Decrypt failed " + code});
}
// An engine's refusal of a message with more plain bytes than the first phase asked for.
std::vector<std::string> Refused(const std::string& engine, int plain, int asked) {
    return {engine + "::Decrypt: message holds " + std::to_string(plain) +
                " plain bytes, at most " + std::to_string(asked) + " expected",
            kRestore + "Decrypt failed 0xc000000d"};
}
const PerEngine kNoFirstPhase = Same(0, {test::kNoFirstPhase});
// The GCM engine's refusal of a message that is not authentic, and of one shorter than any.
const PerEngine kGcmRefuses =
    Same(0, {"CNGGcmCrypt::Decrypt: message not authentic (changed, cut, spliced or of another "
             "key), 0xc000a002",
             kRestore + "Decrypt failed 0xc000a002"});
PerEngine GcmTooShort(int length) {
    return Same(0, {"CNGGcmCrypt::Decrypt: message of " + std::to_string(length) +
                        " bytes, shorter than any (30)",
                    kRestore + "Decrypt failed 0xc0000206"});
}
// The CryptoAPI engine's refusal of a ciphertext (NTE_BAD_DATA).
const PerEngine kCapiRefuses = Same(
    0, {"WinCrypt::Decrypt: decrypt failed, 0x80090005", kRestore + "Decrypt failed 0x80090005"});

constexpr long long kOneBeyond = -1000; // a second phase one byte longer than its buffer

std::vector<Row> Rows() {
    using C = Call;
    std::vector<Row> rows = {
        // Null pointers where a host may pass them; a null data leaves outLen untouched.
        Row("TransformNullData", C::kTransform, 10)
            .NullData()
            .ExpectAll(Same(-7, {test::kInputIsNull})),
        // An empty vector's data() may be NULL: refused for 0 bytes as well.
        Row("TransformNullDataZeroLength", C::kTransform, 0)
            .NullData()
            .ExpectAll(Same(-7, {test::kInputIsNull})),
        Row("TransformNullOutLen", C::kTransform, 10)
            .NullOutLen()
            .ExpectAll(Same(0, {kTransform + "outLen is NULL"})),
        Row("FirstPhaseNullOutLen", C::kFirstPhase, 10)
            .NullOutLen()
            .ExpectAll(Same(0, {kRestore + "outLen is NULL"})),
        Row("SecondPhaseNullOutLen", C::kSecondPhase, 18)
            .NullOutLen()
            .ExpectAll(Same(0, {kRestore + "outLen is NULL"})),
        // Second phases without a restore buffer, beyond it, or empty.
        Row("SecondPhaseWithoutFirst", C::kSecondPhase, 20)
            .After(Setup::kNoFirstPhase)
            .ExpectAll(kNoFirstPhase),
        Row("SecondPhaseAfterFreeBuffer", C::kSecondPhase, 18)
            .After(Setup::kFreed)
            .ExpectAll(kNoFirstPhase),
        Row("SecondPhaseOneBeyondBuffer", C::kSecondPhase, kOneBeyond)
            .GivesRestoreBuffer()
            .Expect({{kCng, Beyond(2019, 2018)},
                     {kCryptoApi, Beyond(2017, 2016)},
                     {kPassThrough, Beyond(2003, 2002)},
                     {kGcm, Beyond(2031, 2030)}}),
        Row("SecondPhaseIntMax", C::kSecondPhase, INT_MAX)
            .GivesRestoreBuffer()
            .Expect({{kCng, Beyond(INT_MAX, 2018)},
                     {kCryptoApi, Beyond(INT_MAX, 2016)},
                     {kPassThrough, Beyond(INT_MAX, 2002)},
                     {kGcm, Beyond(INT_MAX, 2030)}}),
        Row("SecondPhaseZero", C::kSecondPhase, 0).GivesRestoreBuffer().ExpectAll(Same(0, {})),
        // Short, cut, damaged and foreign messages.
        Row("OneByteMessage", C::kSecondPhase, 0)
            .Holding(Message::kOneByte)
            .GivesRestoreBuffer()
            .Expect({{kCng, Untagged("a3 (1 bytes)")},
                     {kCryptoApi, kCapiRefuses},
                     {kPassThrough, Untagged("a3 (1 bytes)")},
                     {kGcm, Untagged("CNGGcmCrypt", "a3 (1 bytes)")}}),
        Row("TagOnly", C::kSecondPhase, 0)
            .Holding(Message::kTagOnly)
            .GivesRestoreBuffer()
            .Expect({{kCng, CngRefuses("0xc0000206")},
                     {kCryptoApi, kCapiRefuses},
                     {kPassThrough, Same(0, {})},
                     {kGcm, GcmTooShort(2)}}),
        // The first phase asked for as many plain bytes as the message has bytes: the
        // pass-through engine's cut or flipped message is whole, with fewer plain bytes, and
        // arrives with their number.
        Row("TruncatedMessage", C::kSecondPhase, 0)
            .Holding(Message::kTruncated)
            .GivesRestoreBuffer()
            .Expect({{kCng, CngRefuses("0xc0000206")},
                     {kCryptoApi, kCapiRefuses},
                     {kPassThrough, Same(39, {})},
                     {kGcm, kGcmRefuses}}),
        Row("BitFlippedMessage", C::kSecondPhase, 0)
            .Holding(Message::kBitFlipped)
            .GivesRestoreBuffer()
            .Expect({{kCng, CngRefuses("0xc000000d")},
                     {kCryptoApi, kCapiRefuses},
                     {kPassThrough, Same(40, {})},
                     {kGcm, kGcmRefuses}}),
        // CryptoAPI messages carry no tag: the flip garbles the first block, and the message
        // still decrypts, to its 40 plain bytes (fewer than asked for).
        Row("FlippedTag", C::kSecondPhase, 0)
            .Holding(Message::kFlippedTag)
            .GivesRestoreBuffer()
            .Expect({{kCng, Untagged("a320 (2 bytes)")},
                     {kCryptoApi, Same(40, {})},
                     {kPassThrough, Untagged("a316 (2 bytes)")},
                     {kGcm, Untagged("CNGGcmCrypt", "a346 (2 bytes)")}}),
        Row("ForeignTag", C::kSecondPhase, 0)
            .Holding(Message::kForeignTag)
            .GivesRestoreBuffer()
            .Expect({{kCng, Untagged("a317 (2 bytes)")},
                     {kCryptoApi, kCapiRefuses},
                     {kPassThrough, Untagged("a321 (2 bytes)")},
                     {kGcm, Untagged("CNGGcmCrypt", "a321 (2 bytes)")}}),
        Row("UnknownTag", C::kSecondPhase, 0)
            .Holding(Message::kUnknownTag)
            .GivesRestoreBuffer()
            .Expect({{kCng, Untagged("0000 (2 bytes)")},
                     {kCryptoApi, kCapiRefuses},
                     {kPassThrough, Untagged("0000 (2 bytes)")},
                     {kGcm, Untagged("CNGGcmCrypt", "0000 (2 bytes)")}}),
    };
    // Negative and very large lengths.
    const std::pair<const char*, long long> lengths[] = {
        {"MinusOne", -1}, {"MinusThree", -3}, {"IntMin", INT_MIN}, {"IntMax", INT_MAX}};
    for (const auto& [name, length] : lengths) {
        std::string line = "no message for datalen=" + std::to_string(length);
        rows.push_back(Row(std::string("Transform") + name, C::kTransform, length)
                           .ExpectAll(Same(0, {kTransform + line})));
        rows.push_back(Row(std::string("FirstPhase") + name, C::kFirstPhase, length)
                           .ExpectAll(Same(0, {kRestore + line})));
        // A negative second phase: the restore buffer, as for a length of 0, outLen 0 and the
        // line.
        if (length < 0)
            rows.push_back(Row(std::string("SecondPhase") + name, C::kSecondPhase, length)
                               .GivesRestoreBuffer()
                               .ExpectAll(Same(0, {kRestore + line})));
    }
    return rows;
}

// The tag of `engine`, low byte first, and `zeros` zero bytes.
std::vector<unsigned char> Tagged(Engine engine, size_t zeros) {
    std::vector<unsigned char> bytes = {static_cast<unsigned char>(kEngines[engine].tag),
                                        static_cast<unsigned char>(kEngines[engine].tag >> 8)};
    bytes.resize(bytes.size() + zeros, 0);
    return bytes;
}

// The bytes that lie in the restore buffer before the second phase.
std::vector<unsigned char> MessageBytes(Message kind, Engine engine, const Host& host) {
    std::vector<unsigned char> message;
    switch (kind) {
    case Message::kNone:
        return {};
    case Message::kOneByte:
        return {0xA3};
    case Message::kTagOnly:
        return Tagged(engine == kCryptoApi ? kCng : engine, 0);
    case Message::kForeignTag:
        return engine == kCng ? Tagged(kPassThrough, 40) : Tagged(kCng, 48);
    case Message::kUnknownTag:
        return std::vector<unsigned char>(50, 0);
    case Message::kTruncated:
        message = host.Message();
        message.pop_back();
        return message;
    case Message::kBitFlipped:
        message = host.Message();
        message[message.size() - 17] ^= 1;
        return message;
    case Message::kFlippedTag:
        message = host.Message();
        message[1] ^= 1;
        return message;
    }
    return {};
}

struct Param {
    Engine engine;
    Surface surface;
    Row row;
};

std::string NameOf(const Param& p) {
    return std::string(kEngines[p.engine].name) +
           (p.surface == kExports ? "_Exports_" : "_Slots_") + p.row.name;
}

void PrintTo(const Param& p, std::ostream* out) {
    *out << NameOf(p);
}

class Hostile : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        test::SetEnv("KVL_LOG", dir_.str().c_str());
        // The log and its verbose lines on.
        test::SetEnv("VEVAZERIZIR_TRACE", test::Trace(kEngines[GetParam().engine], 0x3).c_str());
        ASSERT_EQ(module_.SetParams(nullptr, "hostile test key"), 1);
        // The object is made on this thread, so that other threads start without buffers.
        if (GetParam().surface == kSlots) {
            object_ = module_.CreatePluginInterface();
            ASSERT_NE(object_, nullptr);
        } else {
            unsigned char byte = 0;
            int size = 0;
            ASSERT_NE(module_.TransformBuffer(&byte, 1, &size), nullptr);
        }
    }
    void TearDown() override {
        if (object_)
            DestroyPluginInterface(object_);
    }

    // The error lines of the log: the lines that report a failure.
    std::vector<std::string> ErrorLines() const {
        const char* const marks[] = {
            " failed",       "is NULL",          "== NULL",      "exceeds",
            "no message",    "unable to handle", "too small",    "illegal",
            "could be made", "out of memory",    "expected",     "no first phase",
            "lies in",       "not authentic",    "shorter than", "out of order"};
        std::vector<std::string> lines;
        for (const std::string& message : test::LogMessages(test::LogPath(dir_.path())))
            for (const char* mark : marks)
                if (message.find(mark) != std::string::npos) {
                    lines.push_back(message);
                    break;
                }
        return test::WithoutNoKeyLengthLine(lines);
    }

    void Check();

    test::TempDir dir_;
    test::Module module_;
    IPlugin* object_ = nullptr;
};

// Runs the row's call and checks result, out-length, plain bytes and error lines.
void Hostile::Check() {
    const Row& row = GetParam().row;
    const Engine engine = GetParam().engine;
    const PerEngine& expect = row.expect[engine];
    ASSERT_TRUE(row.given[engine]) << "the row names no answer for this engine";
    Host host = object_ ? Host(object_) : Host(module_);

    const int kUntouched = -7;
    int outLen = kUntouched;
    int* out = row.nullOutLen ? nullptr : &outLen;
    unsigned char* result = nullptr;
    unsigned char* restoreBuffer = nullptr;
    std::vector<unsigned char> message;
    std::vector<unsigned char> destination;

    if (row.call == Call::kTransform) {
        std::vector<unsigned char> data = HostBuffer(row.datalen);
        result = host.Transform(row.nullData ? nullptr : data.data(), static_cast<int>(row.datalen),
                                out);
    } else if (row.call == Call::kFirstPhase) {
        result = host.Restore(nullptr, static_cast<int>(row.datalen), out);
    } else {
        message = MessageBytes(row.message, engine, host);
        ASSERT_TRUE(row.message == Message::kNone || !message.empty());
        long long datalen =
            row.messageLength ? static_cast<long long>(message.size()) : row.datalen;
        if (row.setup != Setup::kNoFirstPhase) {
            // The host reads the message into a restore buffer of exactly its size (zeros
            // behind a message that is shorter than the first phase said).
            int size = 0;
            int plain = message.empty() ? 2000 : static_cast<int>(message.size());
            restoreBuffer = host.ExactRestoreBuffer(plain, &size);
            ASSERT_NE(restoreBuffer, nullptr);
            std::memset(restoreBuffer, 0, static_cast<size_t>(size));
            if (!message.empty())
                std::memcpy(restoreBuffer, message.data(), message.size());
            if (row.setup == Setup::kFreed) {
                host.Free(restoreBuffer);
                restoreBuffer = nullptr;
            }
            if (row.datalen == kOneBeyond)
                datalen = size + 1;
        }
        destination = HostBuffer(datalen);
        auto second = [&] {
            result = host.Restore(destination.data(), static_cast<int>(datalen), out);
        };
        if (row.setup == Setup::kNoFirstPhase)
            std::thread(second).join(); // a thread without a record or buffers
        else
            second();
    }

    EXPECT_EQ(result, row.restoreBufferResult ? restoreBuffer : nullptr);
    if (out) {
        EXPECT_EQ(outLen, expect.outLen);
    }
    if (row.message != Message::kNone) {
        EXPECT_LE(outLen, static_cast<int>(message.size())) << "more plain bytes than sent";
    }
    // The pass-through engine's plain bytes are the message behind its tag.
    if (engine == kPassThrough && outLen > 0) {
        EXPECT_EQ(test::ToHex(destination.data(), static_cast<size_t>(outLen)),
                  test::ToHex(message.data() + 2, static_cast<size_t>(outLen)));
    }
    EXPECT_EQ(ErrorLines(), expect.lines);
}

std::vector<Param> Params(const std::vector<Row>& rows) {
    std::vector<Param> params;
    for (const Row& row : rows)
        for (int engine = 0; engine < test::kEngineCount; ++engine)
            for (Surface surface : {kExports, kSlots})
                params.push_back({static_cast<Engine>(engine), surface, row});
    return params;
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return NameOf(info.param);
}

TEST_P(Hostile, GivesItsLineAndASafeResult) {
    Check();
}
INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(Params(Rows())), ParamName);

// --- The plug-in's own buffers as arguments ---------------------------------------------

// The same set-up, for each engine and surface, without a row of the table.
class OwnBuffers : public Hostile {};

// The transform buffer, or bytes in it, sent again: the message would overwrite its input (and
// a larger message would free it first), so the call is refused and the buffer stays as it was.
TEST_P(OwnBuffers, SendingTheTransformBufferIsRefused) {
    Host host = object_ ? Host(object_) : Host(module_);
    std::vector<unsigned char> sent = host.Message();
    ASSERT_FALSE(sent.empty());
    int size = 0;
    unsigned char* buffer = host.Transform(sent.data(), 40, &size);
    ASSERT_NE(buffer, nullptr);
    std::vector<unsigned char> before(buffer, buffer + size);
    for (int offset : {0, 2, size - 1}) {
        for (int length : {size, 4096}) { // the second one needs a larger buffer
            int outLen = -7;
            EXPECT_EQ(host.Transform(buffer + offset, length - offset, &outLen), nullptr);
            EXPECT_EQ(outLen, 0);
        }
    }
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + size), before);
    const std::string line = kTransform + "input lies in the buffer that the message goes to";
    EXPECT_EQ(ErrorLines(), std::vector<std::string>(6, line));
}

// Restoring into the restore buffer itself: it has room for the plain bytes, and they arrive
// whole (under the asan preset, a copy between overlapping ranges is reported).
TEST_P(OwnBuffers, RestoringIntoTheRestoreBufferGivesThePlainBytes) {
    Host host = object_ ? Host(object_) : Host(module_);
    std::vector<unsigned char> message = host.Message();
    ASSERT_FALSE(message.empty());
    int size = 0;
    unsigned char* buffer = host.ExactRestoreBuffer(40, &size);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(size, static_cast<int>(message.size()));
    std::memcpy(buffer, message.data(), message.size());
    int outLen = -7;
    EXPECT_EQ(host.Restore(buffer, size, &outLen), buffer);
    ASSERT_EQ(outLen, 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(buffer[i], i) << "plain byte " << i;
    EXPECT_EQ(ErrorLines(), std::vector<std::string>());
}

// After a first phase for 100 plain bytes, one for 40: the restore buffer has room for longer
// messages, and the host's destination for 40 plain bytes, with a guard behind them. A message
// of at most 40 plain bytes arrives with their number and leaves the rest untouched; a longer
// one is refused before a byte reaches the destination.
TEST_P(OwnBuffers, SecondPhaseGivesAtMostTheLengthAskedFor) {
    Host host = object_ ? Host(object_) : Host(module_);
    const Engine engine = GetParam().engine;
    const int kAsked = 40;
    const unsigned char kGuard = 0xEE;
    const struct {
        int sent;
        bool restored;
    } cases[] = {{0, true},  {1, true},  {15, true},  {16, true},
                 {39, true}, {40, true}, {41, false}, {60, false}};
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sent) + " plain bytes sent");
        std::vector<unsigned char> plain(static_cast<size_t>(c.sent) + 1);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<unsigned char>(i * 7 + 3);
        int size = 0;
        const unsigned char* sent = host.Transform(plain.data(), c.sent, &size);
        ASSERT_NE(sent, nullptr);
        std::vector<unsigned char> message(sent, sent + size);
        int toRead = 0;
        ASSERT_NE(host.Restore(nullptr, 100, &toRead), nullptr);
        unsigned char* buffer = host.Restore(nullptr, kAsked, &toRead);
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer, message.data(), message.size());
        std::vector<unsigned char> destination(kAsked + 16, kGuard);
        int outLen = -7;
        EXPECT_EQ(host.Restore(destination.data(), size, &outLen), buffer);
        const int got = c.restored ? c.sent : 0;
        EXPECT_EQ(outLen, got);
        EXPECT_EQ(test::ToHex(destination.data(), static_cast<size_t>(got)),
                  test::ToHex(plain.data(), static_cast<size_t>(got)));
        EXPECT_EQ(std::vector<unsigned char>(destination.begin() + got, destination.end()),
                  std::vector<unsigned char>(destination.size() - static_cast<size_t>(got), kGuard))
            << "bytes behind the plain bytes were written";
        if (!c.restored)
            for (const std::string& line :
                 Refused(RowOf(kEngines[engine].engine).name, c.sent, kAsked))
                lines.push_back(line);
    }
    EXPECT_EQ(ErrorLines(), lines);
}

INSTANTIATE_TEST_SUITE_P(Engines, OwnBuffers,
                         ::testing::ValuesIn(Params({Row("OwnBuffers", Call::kTransform, 0)})),
                         ParamName);

// --- Exports without an engine part ------------------------------------------------------

class HostileExports : public ::testing::Test {
protected:
    void SetUp() override {
        test::SetEnv("KVL_LOG", dir_.str().c_str());
        test::SetEnv("VEVAZERIZIR_TRACE", "0x13"); // the pass-through engine works everywhere
    }
    std::filesystem::path Log() const { return test::LogPath(dir_.path()); }

    test::TempDir dir_;
    test::Module module_;
};

TEST_F(HostileExports, FreeBufferOfNullOrForeignPointersReleasesNothing) {
    module_.FreeBuffer(nullptr); // before there is any object: it makes none
    EXPECT_FALSE(test::LogHas(Log(), test::kCtorCalled));
    unsigned char plain[10] = {};
    int size = 0;
    unsigned char* sent = module_.TransformBuffer(plain, 10, &size);
    ASSERT_NE(sent, nullptr);
    std::vector<unsigned char> own(16);
    module_.FreeBuffer(nullptr);
    module_.FreeBuffer(own.data()); // the host's own memory: never released by the plug-in
    module_.FreeBuffer(sent + 1);   // inside a buffer, not its start
    // The transform buffer is still the same: nothing was released.
    EXPECT_EQ(module_.TransformBuffer(plain, 10, &size), sent);
    char null[32];
    std::snprintf(null, sizeof null, "%p", static_cast<void*>(nullptr)); // as the module prints it
    EXPECT_TRUE(test::LogHas(Log(), std::string(test::kFreeBufferCalled) + null));
}

TEST_F(HostileExports, FreeBufferOfAnotherThreadsBufferReleasesNothing) {
    unsigned char plain[10] = {};
    int size = 0;
    unsigned char* theirs = nullptr;
    std::thread([&] { theirs = module_.TransformBuffer(plain, 10, &size); }).join();
    ASSERT_NE(theirs, nullptr);
    module_.FreeBuffer(theirs);
    // Under the asan preset a released buffer would show as a use after free here.
    unsigned char* again = nullptr;
    std::thread([&] { again = module_.TransformBuffer(plain, 10, &size); }).join();
    EXPECT_NE(again, nullptr);
}

TEST_F(HostileExports, SetParamsRefusesWhatItCannotStore) {
    EXPECT_EQ(module_.SetParams(nullptr, "first key"), 1);
    EXPECT_EQ(module_.SetParams(&dir_, nullptr), 1) << "a host handle makes the call a no-op";
    EXPECT_STREQ(module_.GetParams(), "first key");
    EXPECT_EQ(module_.SetParams(nullptr, nullptr), -1);
    EXPECT_STREQ(module_.GetParams(), "VNCPasswordNeeded");
    EXPECT_EQ(module_.SetParams(nullptr, std::string(128, 'k').c_str()), -1);
    EXPECT_STREQ(module_.GetParams(), "VNCPasswordNeeded");
    std::vector<std::string> errors;
    for (const std::string& message : test::LogMessages(Log()))
        if (message.find("not set") != std::string::npos)
            errors.push_back(message);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "SetParams(): key not set because params == NULL",
                          "SetParams(): key not set because params are illegal (key longer "
                          "than 127 characters)"}));
}

// Every engine handles the key (CNG's key blob, CryptoAPI's hash): none may log it, in text or
// in hex. InitLogFlags switches the engine within the one process.
TEST_F(HostileExports, TheKeyNeverReachesTheLog) {
    const char* key = "Kq7#secret-part-of-the-key";
    ASSERT_EQ(module_.SetParams(nullptr, (std::string(key) + ",more").c_str()), 1);
    EXPECT_STREQ(module_.GetParams(), key);
    for (const test::EngineInfo& engine : kEngines) {
        test::SetEnv("VEVAZERIZIR_TRACE", test::Trace(engine, 0x3).c_str());
        module_.InitLogFlags();
        unsigned char plain[40] = {};
        int size = 0;
        unsigned char* sent = module_.TransformBuffer(plain, 40, &size);
        ASSERT_NE(sent, nullptr);
        std::vector<unsigned char> message(sent, sent + size);
        int toRead = 0;
        unsigned char* restore = module_.RestoreBuffer(nullptr, 40, &toRead);
        ASSERT_NE(restore, nullptr);
        std::memcpy(restore, message.data(), message.size());
        std::vector<unsigned char> back(message.size());
        int restored = 0;
        module_.RestoreBuffer(back.data(), size, &restored);
        DestroyPluginInterface(module_.CreatePluginInterface());
    }
    std::string log = test::ReadFile(Log());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find("Kq7#secret"), std::string::npos);
    EXPECT_EQ(log.find(test::ToHex(reinterpret_cast<const unsigned char*>(key), 16)),
              std::string::npos)
        << "not in hex either";
}

} // namespace
