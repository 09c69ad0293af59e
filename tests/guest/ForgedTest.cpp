// Messages from a peer without the key, restored as a host restores them: the first phase asks
// for the plain length that the host's protocol announced, the host reads as many bytes as it
// is told into the restore buffer, and the second phase writes into a destination of exactly
// that plain length. Whatever a message decrypts to, the second phase writes at most that many
// bytes, tells how many, and writes nothing before or after them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "support/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;

using test::EngineInfo;
using test::kEngines;

std::string EngineName(const ::testing::TestParamInfo<EngineInfo>& info) {
    return info.param.name;
}

constexpr int kMaxPlain = 64;
constexpr int kMessagesPerLength = 2000;
constexpr unsigned char kFill = 0x5A;
constexpr size_t kGuard = 32;

// A host's destination for `size` plain bytes, filled with kFill. Even-numbered ones are
// allocated at exactly that size, so that AddressSanitizer sees a write past them; the others
// lie between guard bytes, so that every build sees one.
class Destination {
public:
    Destination(size_t size, bool exact)
        : size_(size), exact_(exact),
          memory_(static_cast<unsigned char*>(std::malloc(exact ? size : size + 2 * kGuard))) {
        std::memset(memory_, kFill, exact ? size : size + 2 * kGuard);
    }
    ~Destination() { std::free(memory_); }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    unsigned char* data() const { return exact_ ? memory_ : memory_ + kGuard; }
    bool GuardsIntact() const {
        if (exact_)
            return true;
        for (size_t i = 0; i < kGuard; ++i)
            if (memory_[i] != kFill || memory_[kGuard + size_ + i] != kFill)
                return false;
        return true;
    }
    // Whether the bytes from `from` on still hold kFill.
    bool Untouched(size_t from = 0) const {
        for (size_t i = from; i < size_; ++i)
            if (data()[i] != kFill)
                return false;
        return true;
    }

private:
    size_t size_;
    bool exact_;
    unsigned char* memory_;
};

class ForgedMessages : public ::testing::TestWithParam<EngineInfo> {};

// The tag and random bytes, as many as the first phase asks for: some of them decrypt with valid
// padding to other plain lengths than the one asked for; an engine that authenticates refuses
// them all.
TEST_P(ForgedMessages, SecondPhaseWritesAtMostThePlainLength) {
    // The log off, for the many refused messages.
    test::LoggedModule lm(test::Trace(GetParam()).c_str());
    ASSERT_EQ(lm.m.SetParams(nullptr, "VncPassword16chr"), 1);
    std::mt19937 random(20261224);
    int accepted = 0, shorter = 0, wrongSize = 0, overlong = 0, touched = 0, guards = 0;
    for (int plain = 1; plain <= kMaxPlain; ++plain) {
        int expected = static_cast<int>(test::MessageSize(GetParam(), plain));
        for (int i = 0; i < kMessagesPerLength; ++i) {
            int size = -1;
            unsigned char* buffer = lm.m.RestoreBuffer(nullptr, plain, &size);
            if (!buffer || size != expected) {
                ++wrongSize;
                continue;
            }
            int start = 0;
            if (GetParam().tag) {
                buffer[0] = static_cast<unsigned char>(GetParam().tag);
                buffer[1] = static_cast<unsigned char>(GetParam().tag >> 8);
                start = 2;
            }
            for (int k = start; k < size; ++k)
                buffer[k] = static_cast<unsigned char>(random());
            Destination destination(static_cast<size_t>(plain), i % 2 == 0);
            int got = -1;
            lm.m.RestoreBuffer(destination.data(), size, &got);
            if (got < 0 || got > plain)
                ++overlong;
            else if (!destination.Untouched(static_cast<size_t>(got)))
                ++touched;
            accepted += got == plain;
            shorter += got > 0 && got < plain;
            if (!destination.GuardsIntact())
                ++guards;
        }
    }
    EXPECT_EQ(wrongSize, 0) << "first phases that did not give the message size";
    EXPECT_EQ(overlong, 0) << "second phases that gave more plain bytes than asked for";
    EXPECT_EQ(touched, 0) << "second phases that wrote behind the plain bytes they gave";
    EXPECT_EQ(guards, 0) << "second phases that wrote outside the destination";
    if (GetParam().authenticates) {
        EXPECT_EQ(accepted + shorter, 0) << "forged messages restored";
    } else {
        // A forged message passes whole only with valid padding that leaves the length asked
        // for. (Shorter ones pass more often where the padding check reads only its last byte,
        // as in Wine's CNG.)
        EXPECT_LT(accepted, kMaxPlain * kMessagesPerLength / 100);
    }
}

// Every engine that encrypts.
std::vector<EngineInfo> Encrypting() {
    std::vector<EngineInfo> engines;
    for (const EngineInfo& engine : kEngines)
        if (engine.encrypts)
            engines.push_back(engine);
    return engines;
}

INSTANTIATE_TEST_SUITE_P(Engines, ForgedMessages, ::testing::ValuesIn(Encrypting()), EngineName);

// Genuine messages of this engine for another plain length than the one asked for: a longer one
// is refused like a damaged message, with its line, and the destination untouched; a shorter one
// arrives with its number and leaves the rest of the destination untouched. The message for the
// length asked for is restored.
struct LengthCase {
    const char* name;
    int sent;       // plain bytes of the message
    int asked;      // plain bytes the first phase asks for
    bool ownLength; // the second phase passes the message's size, else the first phase's
    bool aesOnly;   // the same message size for both lengths needs the CBC engines' padding
};
void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << c.name;
}
const LengthCase kLengthCases[] = {
    {"LongerPlainSameMessageSize", 20, 17, false, true},
    {"ShorterPlainSameMessageSize", 17, 20, false, true},
    {"ShorterMessage", 1, 17, true, false},
};

typedef std::tuple<EngineInfo, LengthCase> LengthParam;

// Every engine with every case, but the pass-through and GCM engines without the cases that
// need the block padding: their messages of other plain lengths have other sizes.
std::vector<LengthParam> LengthParams() {
    std::vector<LengthParam> params;
    for (const EngineInfo& engine : kEngines)
        for (const LengthCase& c : kLengthCases)
            if (!c.aesOnly || (engine.encrypts && !engine.authenticates))
                params.emplace_back(engine, c);
    return params;
}

class OtherPlainLength : public ::testing::TestWithParam<LengthParam> {};

TEST_P(OtherPlainLength, LongerIsRefusedShorterArrivesWithItsLength) {
    const EngineInfo& engine = std::get<0>(GetParam());
    const LengthCase& c = std::get<1>(GetParam());
    test::LoggedModule lm(test::Trace(engine, 0x1).c_str());
    ASSERT_EQ(lm.m.SetParams(nullptr, "VncPassword16chr"), 1);
    Calls calls(lm.m);
    Bytes message = calls.Send(test::Pattern(static_cast<size_t>(c.sent)));
    ASSERT_FALSE(message.empty());

    int size = -1;
    unsigned char* buffer = lm.m.RestoreBuffer(nullptr, c.asked, &size);
    ASSERT_NE(buffer, nullptr);
    int datalen = c.ownLength ? static_cast<int>(message.size()) : size;
    ASSERT_EQ(static_cast<size_t>(datalen), message.size()) << "the case needs that message size";
    std::memcpy(buffer, message.data(), message.size());
    Destination destination(static_cast<size_t>(c.asked), true);
    int got = -1;
    lm.m.RestoreBuffer(destination.data(), datalen, &got);
    const int restored = c.sent < c.asked ? c.sent : 0;
    EXPECT_EQ(got, restored);
    EXPECT_EQ(Bytes(destination.data(), destination.data() + restored),
              test::Pattern(static_cast<size_t>(restored)));
    EXPECT_TRUE(destination.Untouched(static_cast<size_t>(restored)));
    EXPECT_EQ(lm.logHas(test::kDecryptFailed), restored == 0);

    // The peer's message for the length asked for still comes through.
    Bytes plain = test::Pattern(static_cast<size_t>(c.asked));
    EXPECT_EQ(calls.Receive(calls.Send(plain), c.asked), plain);
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherPlainLength, ::testing::ValuesIn(LengthParams()),
                         [](const ::testing::TestParamInfo<LengthParam>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// 100,000 forgeries of a peer's messages, as an attacker on the connection makes them: a bit
// flipped, the message cut, two messages spliced at a random place, an earlier message replayed.
// The receiver (the shared object) refuses each one with nothing written to a destination of
// exactly the plain length, and takes the genuine message after it: 0 forgeries accepted.
class Forgeries : public ::testing::TestWithParam<EngineInfo> {};

// What the receiver gives for `message` when the host expects `plain` bytes: their number, or
// -1 when it wrote anything else to the destination (which has exactly that room).
int Deliver(const Calls& receiver, const Bytes& message, int plain, Bytes* restored) {
    int size = -1;
    unsigned char* buffer = receiver.Restore(nullptr, plain, &size);
    if (!buffer || size != plain + 30)
        return -1;
    // The host reads as many bytes as it is told, or fewer when the stream ends.
    const size_t read = std::min(message.size(), static_cast<size_t>(size));
    if (read > 0)
        std::memcpy(buffer, message.data(), read);
    Destination destination(static_cast<size_t>(plain), true);
    int got = -1;
    receiver.Restore(destination.data(), static_cast<int>(read), &got);
    if (got < 0 || got > plain || !destination.Untouched(static_cast<size_t>(got)))
        return -1;
    restored->assign(destination.data(), destination.data() + got);
    return got;
}

TEST_P(Forgeries, OfAPeersMessagesAreAllRefused) {
    test::LoggedModule lm(test::Trace(GetParam()).c_str()); // the log off
    ASSERT_EQ(lm.m.SetParams(nullptr, "VncPassword16chr"), 1);
    auto peer = lm.m.NewPlugin();
    ASSERT_NE(peer, nullptr);
    const Calls sender(peer.get()), receiver(lm.m);
    std::mt19937 random(20270104);
    auto text = [&](size_t n) {
        Bytes bytes(n);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random());
        return bytes;
    };
    constexpr int kForgeries = 100000;
    const char* const kKinds[] = {"bit flips", "cuts", "splices", "replays"};
    int accepted[4] = {}, damaged[4] = {}, genuineLost = 0;
    std::vector<Bytes> taken; // the last genuine messages taken
    for (int i = 0; i < kForgeries; ++i) {
        const int kind = i % 4;
        const Bytes plain = text(1 + random() % 200); // a restored forgery shows
        const Bytes genuine = sender.Send(plain);
        ASSERT_EQ(genuine.size(), plain.size() + 30);
        Bytes forged;
        if (kind == 0) {
            forged = genuine;
            const size_t bit = random() % (genuine.size() * 8);
            forged[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
        } else if (kind == 1) {
            forged.assign(genuine.begin(), genuine.begin() + random() % genuine.size());
        } else if (kind == 2) {
            // Another message of the peer, never delivered, spliced in behind a random place.
            // The host reads the message's size, so bytes behind it do not count.
            const Bytes other = sender.Send(text(random() % 200));
            do {
                const size_t at = 1 + random() % (std::min(genuine.size(), other.size()) - 1);
                forged.assign(genuine.begin(), genuine.begin() + at);
                forged.insert(forged.end(), other.begin() + at,
                              other.begin() + std::max(at, std::min(other.size(), genuine.size())));
            } while (forged == genuine || forged == other);
        } else {
            ASSERT_FALSE(taken.empty()); // three rounds came before
            forged = taken[random() % taken.size()];
        }
        Bytes restored;
        int got = Deliver(receiver, forged, static_cast<int>(plain.size()), &restored);
        accepted[kind] += got > 0;
        damaged[kind] += got < 0;
        got = Deliver(receiver, genuine, static_cast<int>(plain.size()), &restored);
        genuineLost += got != static_cast<int>(plain.size()) || restored != plain;
        if (taken.size() < 64)
            taken.push_back(genuine);
        else
            taken[random() % taken.size()] = genuine;
    }
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(accepted[kind], 0) << kKinds[kind] << " accepted";
        EXPECT_EQ(damaged[kind], 0) << kKinds[kind] << " that wrote where they should not";
    }
    EXPECT_EQ(genuineLost, 0) << "genuine messages not restored after a forgery";
}

std::vector<EngineInfo> Authenticating() {
    std::vector<EngineInfo> engines;
    for (const EngineInfo& engine : kEngines)
        if (engine.authenticates)
            engines.push_back(engine);
    return engines;
}

INSTANTIATE_TEST_SUITE_P(Engines, Forgeries, ::testing::ValuesIn(Authenticating()), EngineName);

// A second phase on a thread that made no first phase is refused, on the shared object and on
// an object of the host's own, although other threads' first phases wait for their messages.
TEST(SecondPhaseAlone, IsRefusedOnAThreadWithoutFirstPhase) {
    test::LoggedModule lm("0x11");
    auto own = lm.m.NewPlugin();
    ASSERT_NE(own, nullptr);
    for (const Calls& calls : {Calls(lm.m), Calls(own.get())}) {
        Bytes message = calls.Send(test::Pattern(16));
        int size = -1;
        unsigned char* buffer = calls.Restore(nullptr, 16, &size);
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer, message.data(), message.size());
        int got = -1;
        bool untouched = false;
        std::thread other([&] {
            Destination destination(16, true);
            calls.Restore(destination.data(), static_cast<int>(message.size()), &got);
            untouched = destination.Untouched();
        });
        other.join();
        EXPECT_EQ(got, 0);
        EXPECT_TRUE(untouched);
    }
    EXPECT_EQ(lm.logCount(test::kNoFirstPhase), 2);
}

// A host that asks for the restore buffer once and reads several messages of the same plain
// length into it: each second phase restores that length, until a first phase for another
// length changes it or FreeBuffer gives the buffer back.
TEST(SecondPhaseAlone, EveryMessageOfTheLastFirstPhasesLength) {
    test::LoggedModule lm("0x11");
    auto own = lm.m.NewPlugin();
    ASSERT_NE(own, nullptr);
    for (const Calls& calls : {Calls(lm.m), Calls(own.get())}) {
        int size = -1;
        unsigned char* buffer = calls.Restore(nullptr, 40, &size);
        ASSERT_NE(buffer, nullptr);
        for (int round = 0; round < 3; ++round) {
            Bytes plain = test::Pattern(40);
            plain[0] = static_cast<unsigned char>(round);
            Bytes message = calls.Send(plain);
            ASSERT_EQ(message.size(), static_cast<size_t>(size));
            std::memcpy(buffer, message.data(), message.size());
            Bytes back(40);
            int got = -1;
            EXPECT_EQ(calls.Restore(back.data(), size, &got), buffer);
            EXPECT_EQ(got, 40) << "round " << round;
            EXPECT_EQ(back, plain) << "round " << round;
        }
        // A message of fewer plain bytes arrives with their number, and FreeBuffer ends the
        // length.
        Bytes shorter = calls.Send(test::Pattern(20));
        std::memcpy(buffer, shorter.data(), shorter.size());
        Destination destination(40, true);
        int got = -1;
        calls.Restore(destination.data(), static_cast<int>(shorter.size()), &got);
        EXPECT_EQ(got, 20);
        EXPECT_TRUE(destination.Untouched(20));
        calls.Free(buffer);
        std::memset(destination.data(), kFill, 40);
        calls.Restore(destination.data(), static_cast<int>(shorter.size()), &got);
        EXPECT_EQ(got, 0);
        EXPECT_TRUE(destination.Untouched());
    }
    EXPECT_EQ(lm.logCount(test::kNoFirstPhase), 2);
}

} // namespace
