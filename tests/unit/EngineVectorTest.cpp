// Known answers of the AES engines, both ways: the NIST AES-256-CBC vectors through the CNG
// stand-in, and the engines' messages made with the openssl command line
// (tests/vectors/engine_messages.txt). Also what the engines refuse, and what they log.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/System.h"
#include "support/LogFixture.h"
#include "support/TestSupport.h"
#include "support/UnitEngines.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;
constexpr unsigned char kGuard = 0xEE; // fills the room that an engine must not write
constexpr const char* kKey = test::kEngineKey;
using Vector = test::EngineVector;
using test::FindVector;

std::unique_ptr<ICrypt> ReadyEngine(const std::string& name, const std::string& key = kKey) {
    auto engine = test::MakeEngine(name);
    Bytes buffer = test::KeyBuffer(key);
    EXPECT_EQ(engine->Init(buffer.data()), 0) << name;
    return engine;
}

Bytes EncryptWith(ICrypt& engine, const Bytes& plain) {
    int size = engine.GetEncryptSize(static_cast<int>(plain.size()));
    Bytes out(static_cast<size_t>(size) + 16, kGuard);
    EXPECT_EQ(engine.Encrypt(plain.data(), static_cast<int>(plain.size()), out.data(), size,
                             static_cast<size_t>(size)),
              0);
    EXPECT_EQ(Bytes(out.begin() + size, out.end()), Bytes(16, kGuard)) << "wrote past the message";
    out.resize(static_cast<size_t>(size));
    return out;
}

Bytes DecryptWith(ICrypt& engine, Bytes message, size_t plainLength) {
    Bytes out(message.size() + 16, kGuard);
    int outLength = -1;
    EXPECT_EQ(engine.Decrypt(message.data(), static_cast<int>(message.size()), out.data(),
                             static_cast<int>(plainLength), &outLength),
              0);
    EXPECT_GE(outLength, 0);
    if (outLength < 0)
        return {};
    EXPECT_EQ(Bytes(out.begin() + outLength, out.end()),
              Bytes(out.size() - static_cast<size_t>(outLength), kGuard))
        << "wrote past the plain bytes";
    out.resize(static_cast<size_t>(outLength));
    return out;
}

class EngineLog : public test::LogFixture {};

// NIST SP 800-38A F.2.5/F.2.6 through the CNG stand-in with the NIST key. The vectors have no
// padding: encryption must give them as the first blocks; for decryption the vector's own
// ciphertext gets the padding block appended (CBC decrypts each block from it and the block
// before, so the appended block only serves the padding check).
TEST(NistVectors, CngStandInEncryptsAndDecryptsThem) {
    std::vector<test::Record> records = test::ReadVectors("aes256cbc_nist.txt");
    ASSERT_EQ(records.size(), 2u);
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0), 0);
    for (const test::Record& r : records) {
        Bytes keyBytes = test::FromHex(test::Field(r, "Key"));
        Bytes iv = test::FromHex(test::Field(r, "IV"));
        Bytes plain = test::FromHex(test::Field(r, "Plaintext"));
        Bytes cipher = test::FromHex(test::Field(r, "Ciphertext"));
        ASSERT_EQ(test::Field(r, "Direction"), "both");
        ASSERT_EQ(keyBytes.size(), 32u);
        SCOPED_TRACE(plain.size());

        BCRYPT_KEY_DATA_BLOB_HEADER header = {BCRYPT_KEY_DATA_BLOB_MAGIC,
                                              BCRYPT_KEY_DATA_BLOB_VERSION1, 32};
        Bytes blob(sizeof header);
        std::memcpy(blob.data(), &header, sizeof header);
        blob.insert(blob.end(), keyBytes.begin(), keyBytes.end());
        BCRYPT_KEY_HANDLE key = nullptr;
        ASSERT_EQ(BCryptImportKey(algorithm, nullptr, BCRYPT_KEY_DATA_BLOB, &key, nullptr, 0,
                                  blob.data(), static_cast<ULONG>(blob.size()), 0),
                  0);

        Bytes chain = iv;
        Bytes out(plain.size() + 16);
        ULONG produced = 0;
        ASSERT_EQ(BCryptEncrypt(key, plain.data(), static_cast<ULONG>(plain.size()), nullptr,
                                chain.data(), 16, out.data(), static_cast<ULONG>(out.size()),
                                &produced, BCRYPT_BLOCK_PADDING),
                  0);
        ASSERT_EQ(produced, plain.size() + 16);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(cipher.size())), cipher);

        Bytes padded = cipher;
        padded.insert(padded.end(), out.end() - 16, out.end());
        chain = iv;
        Bytes back(padded.size(), kGuard);
        produced = 0;
        ASSERT_EQ(BCryptDecrypt(key, padded.data(), static_cast<ULONG>(padded.size()), nullptr,
                                chain.data(), 16, back.data(), static_cast<ULONG>(back.size()),
                                &produced, BCRYPT_BLOCK_PADDING),
                  0);
        ASSERT_EQ(produced, plain.size());
        back.resize(produced);
        EXPECT_EQ(back, plain);
        EXPECT_EQ(BCryptDestroyKey(key), 0);
    }
    EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), 0);
}

class EngineVectors : public ::testing::TestWithParam<test::EngineInfo> {};

// Every record: the message size, the exact message, and the plain bytes back. One engine per
// key serves all its records, so nothing may carry over from one message to the next.
TEST_P(EngineVectors, EncryptGivesTheMessageAndDecryptThePlain) {
    const std::string engineName = GetParam().vectors;
    std::vector<Vector> vectors = test::EngineVectors(engineName);
    // 24 records each, and two long ones for CNG, which restores them straight into the
    // destination.
    ASSERT_EQ(vectors.size(), engineName == "cng" ? 26u : 24u);
    std::string key;
    std::unique_ptr<ICrypt> engine;
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.key + " / " + std::to_string(v.plain.size()) + " plain bytes");
        if (!engine || v.key != key) {
            key = v.key;
            engine = ReadyEngine(engineName, key);
        }
        EXPECT_EQ(engine->GetEncryptSize(static_cast<int>(v.plain.size())),
                  static_cast<int>(v.message.size()));
        if (!v.plain.empty()) { // the caller encrypts only what has a byte
            EXPECT_EQ(test::ToHex(EncryptWith(*engine, v.plain)), test::ToHex(v.message));
        }
        EXPECT_EQ(test::ToHex(DecryptWith(*engine, v.message, v.plain.size())),
                  test::ToHex(v.plain));
    }
}

// Equal plain buffers give equal messages, and each message decrypts alone, in any order, also
// in another engine with the same key.
TEST_P(EngineVectors, MessagesStandAlone) {
    const std::string engineName = GetParam().vectors;
    Vector a = FindVector(engineName, kKey, 17);
    Vector b = FindVector(engineName, kKey, 1000);
    auto sender = ReadyEngine(engineName);
    Bytes first = EncryptWith(*sender, a.plain);
    Bytes other = EncryptWith(*sender, b.plain);
    Bytes again = EncryptWith(*sender, a.plain);
    EXPECT_EQ(test::ToHex(first), test::ToHex(again));
    EXPECT_EQ(test::ToHex(again), test::ToHex(a.message));
    EXPECT_EQ(test::ToHex(other), test::ToHex(b.message));

    auto receiver = ReadyEngine(engineName);
    EXPECT_EQ(DecryptWith(*receiver, again, a.plain.size()), a.plain);
    EXPECT_EQ(DecryptWith(*receiver, other, b.plain.size()), b.plain);
    EXPECT_EQ(DecryptWith(*receiver, first, a.plain.size()), a.plain);
    EXPECT_EQ(DecryptWith(*sender, other, b.plain.size()), b.plain);
    EXPECT_EQ(DecryptWith(*sender, first, a.plain.size()), a.plain);
}

INSTANTIATE_TEST_SUITE_P(Aes, EngineVectors,
                         ::testing::Values(test::kEngines[test::kCng],
                                           test::kEngines[test::kCryptoApi]));

// Message sizes: the tag (CNG) and a padded ciphertext of whole blocks; 0 where no message can
// be made (negative lengths, and lengths whose message would not fit an int).
TEST(EngineSizes, PaddedBlocksAndTag) {
    struct Row {
        int length, cng, wincrypt;
    };
    const Row rows[] = {{0, 18, 16},  {1, 18, 16},     {15, 18, 16},       {16, 34, 32},
                        {31, 34, 32}, {32, 50, 48},    {1000, 1010, 1008}, {-1, 0, 0},
                        {-16, 0, 0},  {INT_MIN, 0, 0}, {INT_MAX, 0, 0},    {INT_MAX - 15, 0, 0}};
    auto cng = ReadyEngine("cng");
    auto wincrypt = ReadyEngine("wincrypt");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        EXPECT_EQ(cng->GetEncryptSize(row.length), row.cng);
        EXPECT_EQ(wincrypt->GetEncryptSize(row.length), row.wincrypt);
    }
}

// A capacity below the message size is refused before a byte is written, and the engine goes on
// working.
TEST_F(EngineLog, CapacityBelowTheMessageIsRefused) {
    OpenLog("0x1");
    struct Row {
        const char* engine;
        size_t capacity;
        const char* line;
    };
    const Row rows[] = {
        {"cng", 33,
         "CNGWinCrypt::Encrypt: destination buffer too small (required 34, available 33)"},
        {"cng", 16,
         "CNGWinCrypt::Encrypt: destination buffer too small (required 34, available 16)"},
        {"cng", 0, "CNGWinCrypt::Encrypt: destination buffer too small (required 34, available 0)"},
        {"wincrypt", 31,
         "WinCrypt::Encrypt: destination buffer too small (required 32, available 31)"},
        {"wincrypt", 16,
         "WinCrypt::Encrypt: destination buffer too small (required 32, available 16)"},
    };
    Lines expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.engine) + " " + std::to_string(row.capacity));
        Vector v = FindVector(row.engine, kKey, 16);
        auto engine = ReadyEngine(row.engine);
        Bytes out(64, kGuard);
        EXPECT_EQ(engine->Encrypt(v.plain.data(), 16, out.data(), engine->GetEncryptSize(16),
                                  row.capacity),
                  static_cast<CryptStatus>(0xC0000023));
        EXPECT_EQ(out, Bytes(64, kGuard));
        expected.push_back(row.line);
        EXPECT_EQ(test::ToHex(EncryptWith(*engine, v.plain)), test::ToHex(v.message));
    }
    EXPECT_EQ(CbcLog(), expected);
}

// A message that an AES engine refuses: the status, the one line it logs, an out length of 0 and
// an untouched destination. The message comes from the vectors, or is given as raw bytes.
enum class Damage { None, DropLastByte, BreakPadding };

struct Refusal {
    const char* name;
    const char* receiver;  // the engine that decrypts, with the key kKey
    const char* sender;    // a vector of this engine ...
    const char* senderKey; // ... made with this key ...
    size_t plainLength;    // ... of this many plain bytes; or, with sender "raw":
    const char* raw;       // the bytes at the source, the message and what follows it
    int length;            // the message length for raw bytes
    Damage damage;
    uint32_t status;  // 0: any negative status (a platform code)
    const char* line; // a line ending in "0x" is a prefix: the code follows
    int asked = -1;   // the plain length asked for, if not the vector's
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class EngineRefusal : public EngineLog, public ::testing::WithParamInterface<Refusal> {};

TEST_P(EngineRefusal, LogsOneLineAndWritesNothing) {
    OpenLog("0x1");
    const Refusal& r = GetParam();
    Bytes source;
    int length;
    if (std::string(r.sender) == "raw") {
        source = test::FromHex(r.raw);
        length = r.length;
    } else {
        source = FindVector(r.sender, r.senderKey, r.plainLength).message;
        ASSERT_FALSE(source.empty());
        if (r.damage == Damage::DropLastByte)
            source.pop_back();
        if (r.damage == Damage::BreakPadding)
            source[source.size() - 17] ^= 0x01; // the last plain byte becomes 0x11, no padding
        length = static_cast<int>(source.size());
    }
    auto engine = ReadyEngine(r.receiver);
    Bytes out(source.size() + 16, kGuard);
    int outLength = -1;
    int asked = r.asked >= 0 ? r.asked : static_cast<int>(r.plainLength);
    CryptStatus status = engine->Decrypt(source.data(), length, out.data(), asked, &outLength);
    if (r.status) {
        EXPECT_EQ(status, static_cast<CryptStatus>(r.status));
    } else {
        EXPECT_LT(status, 0);
    }
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(out, Bytes(out.size(), kGuard));

    Lines log = CbcLog();
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    std::string line = r.line;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "0x") == 0) {
        EXPECT_EQ(log[0].substr(0, line.size()), line);
        EXPECT_GT(log[0].size(), line.size());
    } else {
        EXPECT_EQ(log[0], line);
    }
}

constexpr const char* kWrongTag = "CNGWinCrypt::Decrypt: unable to handle message with version "
                                  "prefix ";

INSTANTIATE_TEST_SUITE_P(
    Messages, EngineRefusal,
    ::testing::Values(
        Refusal{"CngGetsNoCryptMessage", "cng", "raw", "", 0, "a3170102030405", 7, Damage::None,
                0xC0000702,
                "CNGWinCrypt::Decrypt: unable to handle message with version prefix "
                "a317 (2 bytes)"},
        Refusal{"CngGetsSwappedTag", "cng", "raw", "", 0, "21a3f38039cf27d2ed99fba727b098c8cee0",
                18, Damage::None, 0xC0000702,
                "CNGWinCrypt::Decrypt: unable to handle message with version prefix 21a3 (2 "
                "bytes)"},
        // One byte, with the tag's second byte behind it: reading past the message would find a
        // valid tag.
        Refusal{"CngGetsOneByte", "cng", "raw", "", 0, "a321", 1, Damage::None, 0xC0000702,
                "CNGWinCrypt::Decrypt: unable to handle message with version prefix a3 (1 "
                "bytes)"},
        Refusal{"CngGetsTagOnly", "cng", "raw", "", 0, "a321", 2, Damage::None, 0,
                "CNGWinCrypt::Decrypt: decrypt failed, 0x"},
        Refusal{"CngGetsWinCryptMessage", "cng", "wincrypt", kKey, 16, "", 0, Damage::None,
                0xC0000702,
                "CNGWinCrypt::Decrypt: unable to handle message with version prefix ffd0 (2 "
                "bytes)"},
        Refusal{"CngGetsPartBlock", "cng", "cng", kKey, 16, "", 0, Damage::DropLastByte, 0,
                "CNGWinCrypt::Decrypt: decrypt failed, 0x"},
        Refusal{"CngGetsBrokenPadding", "cng", "cng", kKey, 16, "", 0, Damage::BreakPadding, 0,
                "CNGWinCrypt::Decrypt: decrypt failed, 0x"},
        Refusal{"CngGetsOtherKey", "cng", "cng", "abc", 16, "", 0, Damage::None, 0,
                "CNGWinCrypt::Decrypt: decrypt failed, 0x"},
        // Long messages, which go straight into the host's buffer: refused before a byte of
        // them reaches it.
        Refusal{"CngGetsLongPartBlock", "cng", "cng", kKey, 5000, "", 0, Damage::DropLastByte,
                0xC0000206, "CNGWinCrypt::Decrypt: decrypt failed, 0xc0000206"},
        Refusal{"CngGetsLongBrokenPadding", "cng", "cng", kKey, 5000, "", 0, Damage::BreakPadding,
                0xC000000D, "CNGWinCrypt::Decrypt: decrypt failed, 0xc000000d"},
        Refusal{
            "CngGetsLongMorePlainBytes", "cng", "cng", kKey, 5000, "", 0, Damage::None, 0xC000000D,
            "CNGWinCrypt::Decrypt: message holds 5000 plain bytes, at most 4999 expected", 4999},
        // One block whose padding ends well but does not check as a whole, made with the openssl
        // command line (-nopad) under the engine's key and IV: every pad byte is looked at, on
        // every platform, and the code is the same everywhere.
        Refusal{"CngGetsPaddingWithAWrongByte", "cng", "raw", "", 0,
                "a321b7764e7f8eed5ebee2810035b4d9562d", 18, Damage::None, 0xC000000D,
                "CNGWinCrypt::Decrypt: decrypt failed, 0xc000000d", 16},
        Refusal{"CngGetsPaddingOfZero", "cng", "raw", "", 0, "a321eba3ca51b3857a39a07760399cd82019",
                18, Damage::None, 0xC000000D, "CNGWinCrypt::Decrypt: decrypt failed, 0xc000000d",
                16},
        Refusal{"CngGetsABlockOfPaddingWithAWrongByte", "cng", "raw", "", 0,
                "a32193d059c23d69cc4977cb48fd425995bf", 18, Damage::None, 0xC000000D,
                "CNGWinCrypt::Decrypt: decrypt failed, 0xc000000d", 16},
        // Two tag bytes and whole blocks: not a multiple of 16.
        Refusal{"WinCryptGetsCngMessage", "wincrypt", "cng", kKey, 16, "", 0, Damage::None, 0,
                "WinCrypt::Decrypt: decrypt failed, 0x"},
        Refusal{"WinCryptGetsOneByte", "wincrypt", "raw", "", 0, "ffd0", 1, Damage::None, 0,
                "WinCrypt::Decrypt: decrypt failed, 0x"},
        Refusal{"WinCryptGetsPartBlock", "wincrypt", "wincrypt", kKey, 16, "", 0,
                Damage::DropLastByte, 0, "WinCrypt::Decrypt: decrypt failed, 0x"},
        Refusal{"WinCryptGetsBrokenPadding", "wincrypt", "wincrypt", kKey, 16, "", 0,
                Damage::BreakPadding, 0, "WinCrypt::Decrypt: decrypt failed, 0x"},
        Refusal{"WinCryptGetsOtherKey", "wincrypt", "wincrypt", "abc", 16, "", 0, Damage::None, 0,
                "WinCrypt::Decrypt: decrypt failed, 0x"},
        // A whole message of more plain bytes than the host asked for, and so has room for:
        // they would overflow the host's buffer.
        Refusal{"CngGetsMorePlainBytes", "cng", "cng", kKey, 16, "", 0, Damage::None, 0xC000000D,
                "CNGWinCrypt::Decrypt: message holds 16 plain bytes, at most 15 expected", 15},
        Refusal{"WinCryptGetsMorePlainBytes", "wincrypt", "wincrypt", kKey, 16, "", 0, Damage::None,
                0xC000000D, "WinCrypt::Decrypt: message holds 16 plain bytes, at most 1 expected",
                1}));

// A vector message of fewer plain bytes than the host asked for arrives with their number; the
// destination's bytes behind them stay as they were.
TEST_F(EngineLog, FewerPlainBytesThanAskedArriveWithTheirNumber) {
    OpenLog("0x1");
    for (const char* name : {"cng", "wincrypt"}) {
        SCOPED_TRACE(name);
        auto engine = ReadyEngine(name);
        Vector v = FindVector(name, kKey, 16);
        ASSERT_FALSE(v.message.empty());
        Bytes out(48, kGuard);
        int outLength = -1;
        EXPECT_EQ(engine->Decrypt(v.message.data(), static_cast<int>(v.message.size()), out.data(),
                                  40, &outLength),
                  0);
        EXPECT_EQ(outLength, 16);
        Bytes expected = v.plain;
        expected.resize(out.size(), kGuard);
        EXPECT_EQ(test::ToHex(out), test::ToHex(expected));
    }
    EXPECT_EQ(CbcLog(), Lines{});
}

// The NoCrypt message reaches CNGWinCrypt and the CNGWinCrypt message NoCrypt: each refuses the
// other's tag with the same line text, made by their own encryption.
TEST_F(EngineLog, TaggedEnginesRefuseEachOther) {
    OpenLog("0x1");
    auto cng = ReadyEngine("cng");
    auto nocrypt = ReadyEngine("nocrypt");
    Vector v = FindVector("cng", kKey, 16);
    Bytes fromCng = EncryptWith(*cng, v.plain);
    Bytes fromNoCrypt = EncryptWith(*nocrypt, v.plain);

    Bytes out(64, kGuard);
    int outLength = 0;
    EXPECT_EQ(cng->Decrypt(fromNoCrypt.data(), static_cast<int>(fromNoCrypt.size()), out.data(), 16,
                           &outLength),
              static_cast<CryptStatus>(0xC0000702));
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(nocrypt->Decrypt(fromCng.data(), static_cast<int>(fromCng.size()), out.data(), 16,
                               &outLength),
              static_cast<CryptStatus>(0xC0000702));
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(out, Bytes(64, kGuard));
    EXPECT_EQ(CbcLog(), (Lines{std::string(kWrongTag) + "a317 (2 bytes)",
                               std::string(kWrongTag) + "a321 (2 bytes)"}));
}

// What the engines trace, by trace value: with TRACE_VERBOSE the set-up and "done" lines with
// their dumps; the equalBytes line only with TRACE_VERBOSE and TRACE_EQUAL_BYTES. The key
// never appears in any form.
struct TraceCase {
    const char* name;
    const char* engine;
    const char* trace;
};

void PrintTo(const TraceCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineTrace : public EngineLog, public ::testing::WithParamInterface<TraceCase> {};

std::string Dump(const Bytes& bytes) {
    std::string hex = bytes.size() <= 32 ? test::ToHex(bytes)
                                         : test::ToHex(bytes.data(), 28) + ".." +
                                               test::ToHex(bytes.data() + bytes.size() - 3, 3);
    return hex + " (" + std::to_string(bytes.size()) + " bytes)";
}

std::string EqualBytesLine(const char* engine, const Bytes& plain, const Bytes& cipher) {
    int equal = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        equal += plain[i] == cipher[i];
    char line[128];
    std::snprintf(line, sizeof line, "%s::Encrypt: equalBytes %.1f%% (%d/%d)", engine,
                  100.0 * equal / static_cast<double>(plain.size()), equal,
                  static_cast<int>(plain.size()));
    return line;
}

TEST_P(EngineTrace, WritesItsLinesAndNoKey) {
    const TraceCase& c = GetParam();
    OpenLog(c.trace);
    const bool cng = std::string(c.engine) == "cng";
    const bool verbose = std::string(c.trace) != "0x5";
    const bool equalBytes = std::string(c.trace) == "0x7";
    Vector small = FindVector(c.engine, kKey, 16);
    Vector large = FindVector(c.engine, kKey, 1000);
    {
        auto engine = ReadyEngine(c.engine);
        EncryptWith(*engine, small.plain);
        EncryptWith(*engine, large.plain);
        DecryptWith(*engine, small.message, small.plain.size());
    }
    const size_t skip = cng ? 2 : 0; // the tag
    Bytes smallCipher(small.message.begin() + skip, small.message.end());
    Bytes largeCipher(large.message.begin() + skip, large.message.end());
    Lines expected;
    if (cng) {
        expected = {"CNGWinCrypt::Init: key length 256",
                    "CNGWinCrypt::Init successfully initialized, block length 16",
                    "CNGWinCrypt::GetEncryptSize: data 16, cipher 32",
                    "CNGWinCrypt::Encrypt: done 16>32 cipher: " + Dump(smallCipher),
                    "CNGWinCrypt::GetEncryptSize: data 1000, cipher 1008",
                    "CNGWinCrypt::Encrypt: done 1000>1008 cipher: " + Dump(largeCipher),
                    "CNGWinCrypt::Decrypt: cipher: " + Dump(smallCipher),
                    "CNGWinCrypt::Decrypt: done data length 16"};
        if (equalBytes) {
            expected.insert(expected.begin() + 3,
                            EqualBytesLine("CNGWinCrypt", small.plain, smallCipher));
            expected.insert(expected.begin() + 6,
                            EqualBytesLine("CNGWinCrypt", large.plain, largeCipher));
        }
    } else {
        expected = {"WinCrypt::Init successfully initialized, block length 4",
                    "WinCrypt::GetEncryptSize: 16>32",
                    "WinCrypt::Encrypt: done 16>32 cipher: " + Dump(smallCipher),
                    "WinCrypt::GetEncryptSize: 1000>1008",
                    "WinCrypt::Encrypt: done 1000>1008 cipher: " + Dump(largeCipher),
                    "WinCrypt::Decrypt: cipher: " + Dump(smallCipher),
                    "WinCrypt::Decrypt: done 32>16"};
        if (equalBytes) {
            expected.insert(expected.begin() + 2,
                            EqualBytesLine("WinCrypt", small.plain, smallCipher));
            expected.insert(expected.begin() + 5,
                            EqualBytesLine("WinCrypt", large.plain, largeCipher));
        }
    }
    Lines log = test::LogMessages(LogPath());
    if (cng && std::find(log.begin(), log.end(), test::kNoKeyLengthLine) != log.end())
        expected[0] = test::kNoKeyLengthLine; // a CNG without the property
    if (!verbose) {
        EXPECT_EQ(test::WithoutNoKeyLengthLine(log), Lines{});
    } else {
        // The expected lines in this order; lines that this list does not name may lie between.
        size_t next = 0;
        for (const std::string& line : log)
            if (next < expected.size() && line == expected[next])
                ++next;
        EXPECT_EQ(next, expected.size())
            << "missing: " << expected[next < expected.size() ? next : 0] << "\nlog:\n"
            << ::testing::PrintToString(log);
        for (const std::string& line : log) {
            if (!equalBytes) {
                EXPECT_EQ(line.find("equalBytes"), std::string::npos) << line;
            }
        }
    }
    std::string text = test::ReadFile(LogPath());
    for (const char* secret : {"VncPassword16chr", "566e6350617373776f72643136636872",
                               "566E6350617373776F72643136636872",
                               // the key that WinCrypt derives: SHA-256 of the 16 key bytes
                               "63782609ba78e5c85c785ac2904939349580ae106890e38800409b4a66b28c86",
                               "63782609BA78E5C85C785AC2904939349580AE106890E38800409B4A66B28C86"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(Values, EngineTrace,
                         ::testing::Values(TraceCase{"cng_0x3", "cng", "0x3"},
                                           TraceCase{"cng_0x5", "cng", "0x5"},
                                           TraceCase{"cng_0x7", "cng", "0x7"},
                                           TraceCase{"wincrypt_0x3", "wincrypt", "0x3"},
                                           TraceCase{"wincrypt_0x5", "wincrypt", "0x5"},
                                           TraceCase{"wincrypt_0x7", "wincrypt", "0x7"}));

} // namespace
