// The GCM engine: the key derivation against RFC 7914's PBKDF2 vectors and the keys of
// tests/vectors/gcm_messages.txt (made with Python's cryptography), the table's messages
// restored, every forged variant of each refused, replays and reorders refused, its own messages
// and nonces, the bound of its replay window, and its lines under failing platform calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypt/CNGGcmCrypt.h"
#include "crypt/DerivedKey.h"
#include "crypt/NonceCounter.h"
#include "crypt/ReplayWindow.h"
#include "platform/SystemCalls.h"
#include "support/Faults.h"
#include "support/LogFixture.h"
#include "support/MeantLeaks.h"
#include "support/TestSupport.h"
#include "support/UnitEngines.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;
using test::GcmVector;
constexpr unsigned char kGuard = 0xEE; // fills the room that an engine must not write

constexpr CryptStatus kNotAuthentic = static_cast<CryptStatus>(0xC000A002);
constexpr CryptStatus kOutOfSequence = static_cast<CryptStatus>(0x80090310);

std::unique_ptr<ICrypt> GcmEngine(const std::string& password, CryptStatus expected = 0) {
    auto engine = test::MakeEngine("gcm");
    Bytes key = test::KeyBuffer(password);
    EXPECT_EQ(engine->Init(key.data()), expected);
    return engine;
}

Bytes Send(ICrypt& engine, const Bytes& plain) {
    int size = engine.GetEncryptSize(static_cast<int>(plain.size()));
    Bytes out(static_cast<size_t>(size) + 16, kGuard);
    unsigned char none = 0;
    EXPECT_EQ(engine.Encrypt(plain.empty() ? &none : plain.data(), static_cast<int>(plain.size()),
                             out.data(), size, static_cast<size_t>(size)),
              0);
    EXPECT_EQ(Bytes(out.begin() + size, out.end()), Bytes(16, kGuard)) << "wrote past the message";
    out.resize(static_cast<size_t>(size));
    return out;
}

// What a receiver got from a message: the status, and the plain bytes written to a guarded
// destination of room for `room` bytes; `untouched` when nothing at all was written.
struct Received {
    CryptStatus status;
    Bytes plain;
    bool untouched;
};

Received Receive(ICrypt& engine, Bytes message, int room) {
    Bytes out(static_cast<size_t>(room) + 16, kGuard);
    int outLength = -1;
    CryptStatus status = engine.Decrypt(message.data(), static_cast<int>(message.size()),
                                        out.data(), room, &outLength);
    bool untouched = out == Bytes(out.size(), kGuard);
    EXPECT_GE(outLength, 0);
    EXPECT_LE(outLength, room);
    if (outLength < 0 || outLength > room)
        return {status, {}, untouched};
    EXPECT_EQ(Bytes(out.begin() + outLength, out.end()),
              Bytes(out.size() - static_cast<size_t>(outLength), kGuard))
        << "wrote past the plain bytes";
    if (status < 0) {
        EXPECT_EQ(outLength, 0) << "a refusal with plain bytes";
    }
    out.resize(static_cast<size_t>(outLength));
    return {status, out, untouched};
}

// The vectors of each password, in the table's order.
std::map<std::string, std::vector<GcmVector>> ByPassword() {
    std::map<std::string, std::vector<GcmVector>> by;
    for (const GcmVector& v : test::GcmVectors())
        by[v.password].push_back(v);
    return by;
}

// The process log in a folder of its own, for error lines only or with the trace lines.
class GcmLog : public test::LogFixture {};

// --- The key ------------------------------------------------------------------------------

// RFC 7914's two vectors, each two blocks of output, through the platform's call: CNG on
// Windows, the POSIX layer over libcrypto elsewhere.
TEST(GcmDerivation, PlatformGivesTheRfcVectors) {
    std::vector<test::Record> records = test::ReadVectors("pbkdf2_sha256.txt");
    ASSERT_EQ(records.size(), 2u);
    BCRYPT_ALG_HANDLE hmac = nullptr;
    ASSERT_EQ(sys::BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG),
              0);
    for (const test::Record& r : records) {
        std::string password = test::Field(r, "Password"), salt = test::Field(r, "Salt");
        Bytes expected = test::FromHex(test::Field(r, "Key"));
        Bytes key(expected.size() + 8, kGuard);
        ASSERT_EQ(sys::BCryptDeriveKeyPBKDF2(
                      hmac, reinterpret_cast<PUCHAR>(password.data()),
                      static_cast<ULONG>(password.size()), reinterpret_cast<PUCHAR>(salt.data()),
                      static_cast<ULONG>(salt.size()), std::stoull(test::Field(r, "Iterations")),
                      key.data(), static_cast<ULONG>(expected.size()), 0),
                  0);
        EXPECT_EQ(test::ToHex(key.data(), expected.size()), test::ToHex(expected));
        EXPECT_EQ(Bytes(key.end() - 8, key.end()), Bytes(8, kGuard));
    }
    EXPECT_EQ(sys::BCryptCloseAlgorithmProvider(hmac, 0), 0);
}

// The key of each password of the table: all of its bytes count (two passwords that agree in
// their first 16 bytes give two keys), up to 127 of them, whatever they are.
TEST(GcmDerivation, KeysOfTheTablesPasswords) {
    std::map<std::string, std::vector<GcmVector>> by = ByPassword();
    ASSERT_EQ(by.size(), 5u);
    for (const auto& [password, vectors] : by) {
        SCOPED_TRACE(
            test::ToHex(reinterpret_cast<const unsigned char*>(password.data()), password.size()));
        Bytes key(kDerivedKeySize + 8, kGuard);
        ASSERT_EQ(DerivedKeyOf(test::KeyBuffer(password).data(), key.data()), 0);
        EXPECT_EQ(test::ToHex(key.data(), kDerivedKeySize), test::ToHex(vectors[0].key));
        EXPECT_EQ(Bytes(key.end() - 8, key.end()), Bytes(8, kGuard));
    }
}

// --- The table's messages -------------------------------------------------------------------

// Each message, taken in the table's order by an engine of its password, gives its plain bytes;
// the size of a message is its plain length and 30.
TEST(GcmVectors, EveryMessageRestores) {
    for (const auto& [password, vectors] : ByPassword()) {
        auto engine = GcmEngine(password);
        for (const GcmVector& v : vectors) {
            SCOPED_TRACE(test::ToHex(v.nonce) + ", " + std::to_string(v.plain.size()) + " bytes");
            EXPECT_EQ(engine->GetEncryptSize(static_cast<int>(v.plain.size())),
                      static_cast<int>(v.message.size()));
            Received got = Receive(*engine, v.message, static_cast<int>(v.plain.size()));
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(test::ToHex(got.plain), test::ToHex(v.plain));
        }
    }
}

// The variants of `v` that a forger can make without the key: every bit flipped, every cut,
// a byte more, other engines' tags, and splices with `other`, another message of the same key.
std::vector<std::pair<std::string, Bytes>> Forgeries(const GcmVector& v, const GcmVector& other) {
    std::vector<std::pair<std::string, Bytes>> variants;
    const Bytes& m = v.message;
    for (size_t bit = 0; bit < m.size() * 8; ++bit) {
        Bytes flipped = m;
        flipped[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
        variants.emplace_back("bit " + std::to_string(bit), flipped);
    }
    for (size_t length = 0; length < m.size(); ++length)
        variants.emplace_back("cut to " + std::to_string(length),
                              Bytes(m.begin(), m.begin() + length));
    for (unsigned char extra : {0x00, 0xFF}) {
        Bytes longer = m;
        longer.push_back(extra);
        variants.emplace_back("a byte more", longer);
    }
    for (const Bytes& tag : {Bytes{0xA3, 0x21}, Bytes{0xA3, 0x17}, Bytes{0x00, 0x00}}) {
        Bytes retagged = m;
        std::copy(tag.begin(), tag.end(), retagged.begin());
        variants.emplace_back("tag " + test::ToHex(tag), retagged);
    }
    // This message's tag and nonce before the other's ciphertext and GCM tag, and the other way.
    Bytes head(m.begin(), m.begin() + 14), body(other.message.begin() + 14, other.message.end());
    head.insert(head.end(), body.begin(), body.end());
    variants.emplace_back("this nonce, the other's body", head);
    Bytes otherHead(other.message.begin(), other.message.begin() + 14);
    otherHead.insert(otherHead.end(), m.begin() + 14, m.end());
    variants.emplace_back("the other's nonce, this body", otherHead);
    // The other's ciphertext with this message's GCM tag.
    if (other.plain.size() == v.plain.size() && !v.plain.empty()) {
        Bytes mixed = other.message;
        std::copy(m.end() - 16, m.end(), mixed.end() - 16);
        variants.emplace_back("the other's ciphertext, this tag", mixed);
    }
    return variants;
}

// Before each message of the table is taken, every forged variant of it is refused with nothing
// written; the message is then still taken, and a replay of it refused.
TEST(GcmVectors, EveryForgedVariantIsRefused) {
    long tried = 0, refused = 0;
    for (const auto& [password, vectors] : ByPassword()) {
        auto engine = GcmEngine(password);
        for (size_t i = 0; i < vectors.size(); ++i) {
            const GcmVector& v = vectors[i];
            const GcmVector& other = vectors[(i + 1) % vectors.size()];
            const int room = static_cast<int>(v.message.size()); // room for any plain length
            for (const auto& [what, forged] : Forgeries(v, other)) {
                ++tried;
                Received got = Receive(*engine, forged, room);
                if (got.status >= 0 || !got.untouched) {
                    ADD_FAILURE() << "accepted or written: " << what << " of "
                                  << test::ToHex(v.nonce);
                    break;
                }
                ++refused;
            }
            Received got = Receive(*engine, v.message, static_cast<int>(v.plain.size()));
            EXPECT_EQ(got.status, 0) << "the genuine message after its forgeries";
            EXPECT_EQ(got.plain, v.plain);
            EXPECT_EQ(Receive(*engine, v.message, room).status, kOutOfSequence) << "its replay";
            if (i > 0) {
                EXPECT_LT(Receive(*engine, vectors[i - 1].message, room).status, 0)
                    << "an earlier message of the table";
            }
        }
    }
    EXPECT_EQ(refused, tried);
    EXPECT_GT(tried, 50000) << "the variants of 32 messages";
}

// --- Its own messages ------------------------------------------------------------------------

// An engine's messages: the tag, its sender number in every nonce and a count from 0, the plain
// length and 30 bytes. Another engine of the same password restores them, and so does the
// sender itself; another password refuses them.
TEST(GcmEngine, MessagesOfOneSenderRestoreElsewhere) {
    auto sender = GcmEngine("VncPassword16chr");
    auto receiver = GcmEngine("VncPassword16chr");
    auto loopback = GcmEngine("VncPassword16chr");
    auto stranger = GcmEngine("VncPassword16chrXYZW");
    Bytes senderNumber;
    for (uint32_t count = 0; count < 4; ++count) {
        Bytes plain = test::KeyBuffer("message " + std::to_string(count));
        plain.resize(count * 700);
        Bytes m = Send(*sender, plain);
        ASSERT_EQ(m.size(), plain.size() + 30);
        EXPECT_EQ(m[0], 0xA3);
        EXPECT_EQ(m[1], 0x47);
        if (count == 0)
            senderNumber.assign(m.begin() + 2, m.begin() + 10);
        EXPECT_EQ(Bytes(m.begin() + 2, m.begin() + 10), senderNumber);
        EXPECT_EQ(Bytes(m.begin() + 10, m.begin() + 14),
                  (Bytes{static_cast<unsigned char>(count), 0, 0, 0}));
        EXPECT_EQ(Receive(*receiver, m, static_cast<int>(plain.size())).plain, plain);
        EXPECT_EQ(Receive(*sender, m, static_cast<int>(plain.size())).plain, plain);
        EXPECT_EQ(Receive(*stranger, m, static_cast<int>(plain.size())).status, kNotAuthentic);
    }
    Bytes other = Send(*loopback, Bytes(5, 1));
    EXPECT_NE(Bytes(other.begin() + 2, other.begin() + 10), senderNumber)
        << "two objects drew one sender number";
    EXPECT_EQ(Receive(*receiver, other, 5).plain, Bytes(5, 1));
}

// A sender's messages in another order: each one older than one taken is refused, with its line,
// whether it was taken (a replay) or not (out of order); the newer ones are taken.
TEST_F(GcmLog, ReplaysAndReordersAreRefused) {
    OpenLog("0x1");
    auto sender = GcmEngine("VncPassword16chr");
    auto receiver = GcmEngine("VncPassword16chr");
    std::vector<Bytes> sent;
    for (int i = 0; i < 4; ++i)
        sent.push_back(Send(*sender, Bytes(10, static_cast<unsigned char>(i))));
    EXPECT_EQ(Receive(*receiver, sent[1], 10).status, 0);
    Received older = Receive(*receiver, sent[0], 10);
    EXPECT_EQ(older.status, kOutOfSequence);
    EXPECT_TRUE(older.untouched);
    EXPECT_EQ(Receive(*receiver, sent[1], 10).status, kOutOfSequence);
    EXPECT_EQ(Receive(*receiver, sent[3], 10).plain, Bytes(10, 3));
    EXPECT_EQ(Receive(*receiver, sent[2], 10).status, kOutOfSequence);
    EXPECT_EQ(Log(), (Lines{
                         "CNGGcmCrypt::Decrypt: message 0 of its sender came after 1: a replay, "
                         "or out of order",
                         "CNGGcmCrypt::Decrypt: message 1 of its sender came after 1: a replay, "
                         "or out of order",
                         "CNGGcmCrypt::Decrypt: message 2 of its sender came after 3: a replay, "
                         "or out of order",
                     }));
}

// The refusals' lines and codes; a message for more plain bytes than there is room for is
// refused before it is decrypted.
TEST_F(GcmLog, RefusalsNameTheirCause) {
    OpenLog("0x1");
    auto sender = GcmEngine("VncPassword16chr");
    auto receiver = GcmEngine("VncPassword16chr");
    Bytes m = Send(*sender, Bytes(40, 7));
    Bytes flipped = m;
    flipped[20] ^= 0x10;
    EXPECT_EQ(Receive(*receiver, flipped, 40).status, kNotAuthentic);
    EXPECT_EQ(Receive(*receiver, Bytes(m.begin(), m.begin() + 29), 40).status,
              static_cast<CryptStatus>(0xC0000206));
    EXPECT_EQ(Receive(*receiver, Bytes{0xA3}, 40).status, static_cast<CryptStatus>(0xC0000702));
    EXPECT_EQ(Receive(*receiver, m, 39).status, static_cast<CryptStatus>(0xC000000D));
    EXPECT_EQ(Receive(*receiver, m, 40).plain, Bytes(40, 7)) << "none of them was taken";
    EXPECT_EQ(Log(), (Lines{"CNGGcmCrypt::Decrypt: message not authentic (changed, cut, spliced or "
                            "of another key), 0xc000a002",
                            "CNGGcmCrypt::Decrypt: message of 29 bytes, shorter than any (30)",
                            "CNGGcmCrypt::Decrypt: unable to handle message with version prefix "
                            "a3 (1 bytes)",
                            "CNGGcmCrypt::Decrypt: message holds 40 plain bytes, at most 39 "
                            "expected"}));
}

TEST(GcmSizes, ThePlainLengthAndThirty) {
    auto engine = GcmEngine("VncPassword16chr");
    const std::pair<int, int> sizes[] = {
        {0, 30},           {1, 31},     {15, 45},     {16, 46},
        {1000, 1030},      {-1, 0},     {INT_MIN, 0}, {INT_MAX - 30, INT_MAX},
        {INT_MAX - 29, 0}, {INT_MAX, 0}};
    for (const auto& [length, size] : sizes)
        EXPECT_EQ(engine->GetEncryptSize(length), size) << length;
}

// --- Nonces and the replay window ------------------------------------------------------------

// The count's last value, then a new sender number with the count from 0; a draw that fails
// writes nothing and is tried again with the next nonce.
TEST(GcmNonces, ANewSenderNumberBeforeTheCountWraps) {
    NonceCounter nonces;
    ASSERT_EQ(nonces.Start(0xFFFFFFFE), 0);
    Bytes first(kNonceSize + 4, kGuard), last = first, fresh = first;
    ASSERT_EQ(nonces.Next(first.data()), 0);
    ASSERT_EQ(nonces.Next(last.data()), 0);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), Bytes(last.begin(), last.begin() + 8));
    EXPECT_EQ(Bytes(first.begin() + 8, first.begin() + 12), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(last.begin() + 8, last.begin() + 12), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    test::InjectFault("BCryptGenRandom", 0xC0000001, 0, 1);
    Bytes failed(kNonceSize + 4, kGuard);
    EXPECT_EQ(nonces.Next(failed.data()), static_cast<CryptStatus>(0xC0000001));
    EXPECT_EQ(failed, Bytes(kNonceSize + 4, kGuard));
    test::ClearFaults();
    ASSERT_EQ(nonces.Next(fresh.data()), 0);
    EXPECT_NE(Bytes(fresh.begin(), fresh.begin() + 8), Bytes(last.begin(), last.begin() + 8));
    EXPECT_EQ(Bytes(fresh.begin() + 8, fresh.begin() + 12), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Bytes(fresh.begin() + 12, fresh.end()), Bytes(4, kGuard));
}

Bytes Sender(int n) {
    Bytes sender(8, 0);
    sender[0] = static_cast<unsigned char>(n);
    sender[7] = 0x80;
    return sender;
}

// Sixteen senders are remembered, each with its last count; a seventeenth takes the place of the
// one heard from least recently, whose next message is then taken with any count.
TEST(GcmReplayWindow, RemembersTheSixteenSendersHeardLast) {
    ASSERT_EQ(ReplayWindow::kSenders, 16);
    ReplayWindow window;
    uint32_t last = 0;
    for (int s = 1; s <= 16; ++s) {
        EXPECT_TRUE(window.Fresh(Sender(s).data(), 5, &last)) << "a sender not yet heard";
        window.Took(Sender(s).data(), 5);
    }
    for (int s = 1; s <= 16; ++s) {
        EXPECT_FALSE(window.Fresh(Sender(s).data(), 5, &last));
        EXPECT_EQ(last, 5u);
        EXPECT_FALSE(window.Fresh(Sender(s).data(), 0, &last));
        EXPECT_TRUE(window.Fresh(Sender(s).data(), 6, &last));
    }
    window.Took(Sender(1).data(), 6); // sender 2 is now the one heard from least recently
    window.Took(Sender(17).data(), 0);
    EXPECT_FALSE(window.Fresh(Sender(1).data(), 6, &last));
    EXPECT_TRUE(window.Fresh(Sender(2).data(), 0, &last)) << "forgotten";
    EXPECT_FALSE(window.Fresh(Sender(3).data(), 5, &last));
    EXPECT_FALSE(window.Fresh(Sender(17).data(), 0, &last));
    EXPECT_TRUE(window.Fresh(Sender(17).data(), 1, &last));
}

// --- Failures --------------------------------------------------------------------------------

// A failing step of Init: its line and status, kept for the engine's life: Encrypt returns it and
// writes nothing, Decrypt returns it with nothing written. Each case derives a key of its own, so
// that the derivation's calls come first whatever ran before in the process.
struct InitFault {
    const char* name;
    const char* call;
    uint32_t code;
    int skip;
    const char* line;
    uint32_t status;
};

void PrintTo(const InitFault& f, std::ostream* os) {
    *os << f.name;
}

class GcmInitFault : public GcmLog, public ::testing::WithParamInterface<InitFault> {};

TEST_P(GcmInitFault, LogsAndKeepsTheStatus) {
    OpenLog("0x1");
    const InitFault& f = GetParam();
    auto engine = test::MakeEngine("gcm");
    Bytes key = test::KeyBuffer(f.call[0] ? std::string("fault case ") + f.name : "");
    if (f.call[0])
        test::InjectFault(f.call, f.code, f.skip, 1);
    EXPECT_EQ(static_cast<uint32_t>(engine->Init(key.data())), f.status);
    test::ClearFaults();
    EXPECT_EQ(Log(), Lines{f.line});
    Bytes out(64, kGuard);
    unsigned char plain[16] = {};
    EXPECT_EQ(static_cast<uint32_t>(engine->Encrypt(plain, 16, out.data(), 46, 64)), f.status);
    EXPECT_EQ(out, Bytes(64, kGuard));
    Bytes message = test::GcmVectors()[3].message; // 16 plain bytes
    int outLength = -1;
    EXPECT_EQ(static_cast<uint32_t>(engine->Decrypt(
                  message.data(), static_cast<int>(message.size()), out.data(), 64, &outLength)),
              f.status);
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(out, Bytes(64, kGuard));
    engine.reset();
    EXPECT_EQ(Log(), Lines{f.line}) << "the destructor releases what Init made, without a line";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GcmInitFault,
    ::testing::Values(
        InitFault{"NoKey", "", 0, 0,
                  "CNGGcmCrypt::Init: no key set: the engine needs the password before the "
                  "object is made",
                  0xC0000142},
        InitFault{"HmacProvider", "BCryptOpenAlgorithmProvider", 0xC0000225, 0,
                  "CNGGcmCrypt::DeriveKey: BCryptOpenAlgorithmProvider(SHA256, HMAC) failed, "
                  "0xc0000225",
                  0xC0000225},
        InitFault{"Derivation", "BCryptDeriveKeyPBKDF2", 0xC0000017, 0,
                  "CNGGcmCrypt::DeriveKey: BCryptDeriveKeyPBKDF2 failed, 0xc0000017", 0xC0000017},
        InitFault{"AesProvider", "BCryptOpenAlgorithmProvider", 0xC0000225, 1,
                  "CNGGcmCrypt::Init: BCryptOpenAlgorithmProvider failed, 0xc0000225", 0xC0000225},
        InitFault{"ChainingMode", "BCryptSetProperty", 0xC00000BB, 0,
                  "CNGGcmCrypt::Init: BCryptSetProperty(ChainingMode) failed, 0xc00000bb",
                  0xC00000BB},
        InitFault{"ImportKey", "BCryptImportKey", 0xC000000D, 0,
                  "CNGGcmCrypt::Init: BCryptImportKey failed, 0xc000000d", 0xC000000D},
        InitFault{"SenderNumber", "BCryptGenRandom", 0xC0000001, 0,
                  "CNGGcmCrypt::Init: BCryptGenRandom failed, 0xc0000001", 0xC0000001}));

// A derivation that failed is not kept: the next engine derives the key again and works.
TEST_F(GcmLog, AFailedDerivationIsTriedAgain) {
    OpenLog("0x1");
    test::InjectFault("BCryptDeriveKeyPBKDF2", 0xC0000017, 0, 1);
    GcmEngine("tried again", static_cast<CryptStatus>(0xC0000017));
    auto engine = GcmEngine("tried again");
    auto peer = GcmEngine("tried again");
    EXPECT_EQ(Receive(*peer, Send(*engine, Bytes(3, 9)), 3).plain, Bytes(3, 9));
    EXPECT_EQ(Log(), Lines{"CNGGcmCrypt::DeriveKey: BCryptDeriveKeyPBKDF2 failed, 0xc0000017"});
}

// A cipher call that fails: its line and code, nothing written; the engine goes on, and a message
// that failed to decrypt is not taken, so it is taken when it comes again.
TEST_F(GcmLog, CipherFailuresLeaveTheEngineWorking) {
    OpenLog("0x1");
    auto sender = GcmEngine("VncPassword16chr");
    auto receiver = GcmEngine("VncPassword16chr");
    test::InjectFault("BCryptEncrypt", 0xC00000E5, 0, 1);
    Bytes out(64, kGuard);
    unsigned char plain[16] = {};
    EXPECT_EQ(sender->Encrypt(plain, 16, out.data(), 46, 64), static_cast<CryptStatus>(0xC00000E5));
    Bytes m = Send(*sender, Bytes(16, 0));
    test::InjectFault("BCryptDecrypt", 0xC0000017, 0, 1);
    Received failed = Receive(*receiver, m, 16);
    EXPECT_EQ(failed.status, static_cast<CryptStatus>(0xC0000017));
    EXPECT_TRUE(failed.untouched);
    EXPECT_EQ(Receive(*receiver, m, 16).plain, Bytes(16, 0));
    EXPECT_EQ(Log(), (Lines{"CNGGcmCrypt::Encrypt: encrypt failed, 0xc00000e5",
                            "CNGGcmCrypt::Decrypt: decrypt failed, 0xc0000017"}));
}

TEST_F(GcmLog, ReleaseFailuresAreLogged) {
    OpenLog("0x1");
    test::MeantLeaks meant;
    // The derivation's provider first: the key is derived all the same.
    test::InjectFault("BCryptCloseAlgorithmProvider", 0xC0000008, 0, 1);
    auto engine = GcmEngine("release failures");
    test::InjectFault("BCryptDestroyKey", 0xC0000008, 0, 1);
    test::InjectFault("BCryptCloseAlgorithmProvider", 0xC0000008, 0, 1);
    engine.reset();
    EXPECT_EQ(Log(),
              (Lines{"CNGGcmCrypt::DeriveKey: BCryptCloseAlgorithmProvider() failed, 0xc0000008",
                     "CNGGcmCrypt::~CNGGcmCrypt: BCryptDestroyKey() failed, 0xc0000008",
                     "CNGGcmCrypt::~CNGGcmCrypt: BCryptCloseAlgorithmProvider() failed, "
                     "0xc0000008"}));
}

// With every trace bit, the engine's lines and dumps hold neither the password nor the key
// derived from it, in any form.
TEST_F(GcmLog, TraceLinesHoldNoKey) {
    OpenLog("0x7");
    const GcmVector v = test::GcmVectors()[4]; // 17 plain bytes, "VncPassword16chr"
    auto sender = GcmEngine(v.password);
    auto receiver = GcmEngine(v.password);
    Bytes m = Send(*sender, v.plain);
    EXPECT_EQ(Receive(*receiver, m, 17).plain, v.plain);
    Lines log = Log();
    for (const char* line : {"CNGGcmCrypt::Init successfully initialized",
                             "CNGGcmCrypt::GetEncryptSize: data 17, message 47",
                             "CNGGcmCrypt::Decrypt: done data length 17, message 0 of its sender"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    int derived = 0;
    for (const std::string& line : log)
        derived += line.rfind("CNGGcmCrypt::DeriveKey: key derived, 600000 iterations, ", 0) == 0;
    EXPECT_EQ(derived, 1) << "one derivation for the two engines";
    std::string text = test::ReadFile(LogPath());
    const auto* password = reinterpret_cast<const unsigned char*>(v.password.data());
    for (const std::string& secret :
         {v.password, test::ToHex(password, v.password.size()), test::ToHex(v.key),
          test::ToHex(v.key.data(), 8), test::ToHex(v.key.data() + 24, 8)})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

} // namespace
