// The AES engines under failing platform calls (failing stand-ins in the system-call table):
// the line each failure logs, the status returned, what the engine does afterwards, and the
// failures of its clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crypt/CNGWinCrypt.h"
#include "crypt/WinCrypt.h"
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
constexpr unsigned char kGuard = 0xEE; // fills the room that an engine must not write

using test::KeyBuffer;
using test::MakeEngine;
using Vector = test::EngineVector;

// The engine's message for 16 plain bytes under the usual key.
Vector Message16(const std::string& engine) {
    return test::FindVector(engine, test::kEngineKey, 16);
}

// An engine with the log open for error lines only, so that the log holds exactly the failure
// lines.
class EngineFault : public test::LogFixture {
protected:
    void SetUp() override { OpenLog("0x1"); }

    // Encrypt of the vector's plain bytes into a guarded buffer of the right size.
    CryptStatus Encrypt(ICrypt& engine, const Vector& v, Bytes& out) {
        int size = engine.GetEncryptSize(static_cast<int>(v.plain.size()));
        return EncryptSized(engine, v, size, out);
    }
    CryptStatus EncryptSized(ICrypt& engine, const Vector& v, int size, Bytes& out) {
        out.assign(64, kGuard);
        return engine.Encrypt(v.plain.data(), static_cast<int>(v.plain.size()), out.data(), size,
                              static_cast<size_t>(size));
    }
    CryptStatus Decrypt(ICrypt& engine, const Vector& v, Bytes& out, int& outLength) {
        Bytes source = v.message;
        out.assign(64, kGuard);
        outLength = -1;
        return engine.Decrypt(source.data(), static_cast<int>(source.size()), out.data(),
                              static_cast<int>(v.plain.size()), &outLength);
    }
    // The engine still makes the vector's message and reads it back.
    void ExpectWorking(ICrypt& engine, const Vector& v) {
        Bytes out;
        ASSERT_EQ(Encrypt(engine, v, out), 0);
        EXPECT_EQ(test::ToHex(out.data(), v.message.size()), test::ToHex(v.message));
        int outLength;
        ASSERT_EQ(Decrypt(engine, v, out, outLength), 0);
        ASSERT_EQ(outLength, static_cast<int>(v.plain.size()));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLength), v.plain);
    }
};

// A failing step of Init: its line, its status, kept for the engine's life. Afterwards Encrypt
// returns the status and writes nothing, Decrypt returns it with an out length of 0, and
// neither logs more.
struct InitFault {
    const char* name;
    const char* engine;
    const char* call;
    uint32_t code;
    int skip;
    const char* line;
    uint32_t status;
    // A second fault for the same call, taken once the first is used up (the second try of
    // CryptAcquireContextW).
    uint32_t secondCode;
};

void PrintTo(const InitFault& f, std::ostream* os) {
    *os << f.name;
}

class EngineInitFault : public EngineFault, public ::testing::WithParamInterface<InitFault> {};

TEST_P(EngineInitFault, LogsAndKeepsTheStatus) {
    const InitFault& f = GetParam();
    Vector v = Message16(f.engine);
    {
        auto engine = MakeEngine(f.engine);
        test::InjectFault(f.call, f.code, f.skip, 1);
        if (f.secondCode)
            test::InjectFault(f.call, f.secondCode, 0, 1);
        Bytes key = KeyBuffer();
        EXPECT_EQ(static_cast<uint32_t>(engine->Init(key.data())), f.status);
        test::ClearFaults();
        EXPECT_EQ(CbcLog(), Lines{f.line});

        Bytes out;
        // The size an engine in this state answers is not looked at; the message room is.
        EXPECT_EQ(static_cast<uint32_t>(EncryptSized(*engine, v, 48, out)), f.status);
        EXPECT_EQ(out, Bytes(64, kGuard));
        int outLength;
        EXPECT_EQ(static_cast<uint32_t>(Decrypt(*engine, v, out, outLength)), f.status);
        EXPECT_EQ(outLength, 0);
        EXPECT_EQ(out, Bytes(64, kGuard));
    }
    // The destructor releases what Init made before it failed, without a line.
    EXPECT_EQ(CbcLog(), Lines{f.line});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EngineInitFault,
    ::testing::Values(
        InitFault{"Cng_OpenAlgorithmProvider", "cng", "BCryptOpenAlgorithmProvider", 0xC0000225, 0,
                  "CNGWinCrypt::Init: BCryptOpenAlgorithmProvider failed, 0xc0000225", 0xC0000225,
                  0},
        InitFault{"Cng_ImportKey", "cng", "BCryptImportKey", 0xC000000D, 0,
                  "CNGWinCrypt::Init: BCryptImportKey failed, 0xc000000d", 0xC000000D, 0},
        InitFault{"Cng_GetBlockLength", "cng", "BCryptGetProperty", 0xC0000023, 1,
                  "CNGWinCrypt::Init: BCryptGetProperty (BLOCKLEN) failed, 0xc0000023", 0xC0000023,
                  0},
        InitFault{"Cng_NoMemoryForIV", "cng", "HeapAlloc", 0, 0,
                  "CNGWinCrypt::Init: getting memory for IV failed", 0xC0000017, 0},
        InitFault{"WinCrypt_AcquireContext", "wincrypt", "CryptAcquireContextW", 0x80090019, 0,
                  "WinCrypt::Init: CryptAcquireContext failed, 0x80090019", 0x80090019, 0},
        InitFault{"WinCrypt_AcquireNewKeySet", "wincrypt", "CryptAcquireContextW", 0x80090016, 0,
                  "WinCrypt::Init: CryptAcquireContext(CRYPT_NEWKEYSET) failed, 0x8009000f",
                  0x8009000F, 0x8009000F},
        // Positive last-error codes still leave a negative status: the engine has no IV
        // buffer and must refuse every message.
        InitFault{"WinCrypt_AcquireContextPositiveCode", "wincrypt", "CryptAcquireContextW", 5, 0,
                  "WinCrypt::Init: CryptAcquireContext failed, 0x5", 0x80070005, 0},
        InitFault{"WinCrypt_AcquireNewKeySetPositiveCode", "wincrypt", "CryptAcquireContextW",
                  0x80090016, 0, "WinCrypt::Init: CryptAcquireContext(CRYPT_NEWKEYSET) failed, 0x5",
                  0x80070005, 5},
        InitFault{"WinCrypt_CreateHash", "wincrypt", "CryptCreateHash", 0x80090008, 0,
                  "WinCrypt::Init: CryptCreateHash failed, 0x80090008", 0xC0000142, 0},
        InitFault{"WinCrypt_HashData", "wincrypt", "CryptHashData", 0x80090002, 0,
                  "WinCrypt::Init: CryptHashData failed, 0x80090002", 0xC0000142, 0},
        InitFault{"WinCrypt_DeriveKey", "wincrypt", "CryptDeriveKey", 0x80090009, 0,
                  "WinCrypt::Init: CryptDeriveKey failed, 0x80090009", 0xC0000142, 0},
        InitFault{"WinCrypt_GetBlockLength", "wincrypt", "CryptGetKeyParam", 0x8009000A, 0,
                  "WinCrypt::Init: CryptGetKeyParam(KP_BLOCKLEN) failed, 0x8009000a", 0xC0000142,
                  0},
        InitFault{"WinCrypt_NoMemoryForIV", "wincrypt", "HeapAlloc", 0, 0,
                  "WinCrypt::Init: getting memory for IV failed", 0xC0000017, 0}));

// The key length is informational: a CNG without the "KeyLength" property (Wine 8 answers
// 0xC0000002; here another code, whose line the fixture keeps) gets its line, and the engine
// starts and makes the vector messages all the same.
TEST_F(EngineFault, CngWithoutKeyLengthStillWorks) {
    Vector v = Message16("cng");
    CNGWinCrypt engine;
    test::InjectFault("BCryptGetProperty", 0xC00000BB, 0, 1);
    Bytes key = KeyBuffer();
    EXPECT_EQ(engine.Init(key.data()), 0);
    test::ClearFaults();
    EXPECT_EQ(CbcLog(), Lines{"CNGWinCrypt::Init: BCryptGetProperty(KEYLEN) failed, 0xc00000bb"});
    ExpectWorking(engine, v);
}

// The key container that WinCrypt's second acquisition creates. Windows keeps it for good, so
// the test removes it before and after.
void DeleteWinCryptContainer() {
    HCRYPTPROV none = 0;
    CryptAcquireContextW(&none, L"MyKeyContainer", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                         CRYPT_DELETEKEYSET);
}

// A first acquisition that finds no key set is tried again with CRYPT_NEWKEYSET; when that
// works, Init succeeds without a line.
TEST_F(EngineFault, WinCryptRetriesWithANewKeySet) {
    DeleteWinCryptContainer();
    Vector v = Message16("wincrypt");
    {
        WinCrypt engine;
        test::InjectFault("CryptAcquireContextW", static_cast<uint32_t>(NTE_BAD_KEYSET), 0, 1);
        Bytes key = KeyBuffer();
        EXPECT_EQ(engine.Init(key.data()), 0);
        ExpectWorking(engine, v);
    }
    EXPECT_EQ(CbcLog(), Lines{});
    DeleteWinCryptContainer();
}

// An acquisition that fails without a code is a failure all the same.
TEST_F(EngineFault, WinCryptAcquisitionWithoutACodeFails) {
    Vector v = Message16("wincrypt");
    WinCrypt engine;
    test::InjectFault("CryptAcquireContextW", 0, 0, 1);
    Bytes key = KeyBuffer();
    EXPECT_LT(engine.Init(key.data()), 0);
    Bytes out;
    EXPECT_LT(EncryptSized(engine, v, 32, out), 0);
    EXPECT_EQ(out, Bytes(64, kGuard));
    EXPECT_EQ(CbcLog(), Lines{"WinCrypt::Init: CryptAcquireContext failed, 0x0"});
}

// A failing call inside one Encrypt or Decrypt of a working engine: its lines, its status
// (always negative), no plain byte left in the message buffer or written by Decrypt, and the
// engine working right after.
enum class Op { Encrypt, Decrypt };

struct OpFault {
    const char* name;
    const char* engine;
    Op op;
    const char* call;
    uint32_t code;
    Lines lines;     // a last line ending in "0x" is a prefix: the code follows
    uint32_t status; // 0: any negative status
};

void PrintTo(const OpFault& f, std::ostream* os) {
    *os << f.name;
}

class EngineOpFault : public EngineFault, public ::testing::WithParamInterface<OpFault> {};

TEST_P(EngineOpFault, FailsThisCallOnly) {
    const OpFault& f = GetParam();
    Vector v = Message16(f.engine);
    auto engine = MakeEngine(f.engine);
    Bytes key = KeyBuffer();
    ASSERT_EQ(engine->Init(key.data()), 0);
    int size = engine->GetEncryptSize(static_cast<int>(v.plain.size()));
    ASSERT_EQ(size, static_cast<int>(v.message.size()));

    test::InjectFault(f.call, f.code, 0, 1);
    Bytes out;
    int outLength = 0;
    CryptStatus status = f.op == Op::Encrypt ? EncryptSized(*engine, v, size, out)
                                             : Decrypt(*engine, v, out, outLength);
    test::ClearFaults();
    if (f.status) {
        EXPECT_EQ(static_cast<uint32_t>(status), f.status);
    }
    EXPECT_LT(status, 0);
    if (f.op == Op::Decrypt) {
        EXPECT_EQ(outLength, 0);
        EXPECT_EQ(out, Bytes(64, kGuard));
    } else {
        // No plain byte stays behind, and nothing is written past the message.
        EXPECT_EQ(out.end(), std::search(out.begin(), out.end(), v.plain.begin(), v.plain.end()));
        EXPECT_EQ(Bytes(out.begin() + size, out.end()),
                  Bytes(64 - static_cast<size_t>(size), kGuard));
    }

    Lines log = CbcLog();
    ASSERT_EQ(log.size(), f.lines.size()) << ::testing::PrintToString(log);
    for (size_t i = 0; i < log.size(); ++i) {
        const std::string& want = f.lines[i];
        bool prefix =
            i + 1 == log.size() && want.size() >= 2 && want.compare(want.size() - 2, 2, "0x") == 0;
        if (prefix) {
            EXPECT_EQ(log[i].substr(0, want.size()), want);
        } else {
            EXPECT_EQ(log[i], want);
        }
    }
    ExpectWorking(*engine, v);
    EXPECT_EQ(CbcLog().size(), f.lines.size()) << "the engine failed again";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EngineOpFault,
    ::testing::Values(
        OpFault{"Cng_Encrypt",
                "cng",
                Op::Encrypt,
                "BCryptEncrypt",
                0xC00000E5,
                {"CNGWinCrypt::Encrypt: encrypt failed, 0xc00000e5"},
                0xC00000E5},
        OpFault{"Cng_Decrypt",
                "cng",
                Op::Decrypt,
                "BCryptDecrypt",
                0xC000000D,
                {"CNGWinCrypt::Decrypt: decrypt failed, 0xc000000d"},
                0xC000000D},
        OpFault{"WinCrypt_Encrypt",
                "wincrypt",
                Op::Encrypt,
                "CryptEncrypt",
                0x80090020,
                {"WinCrypt::Encrypt: encrypt failed, 0x80090020"},
                0x80090020},
        OpFault{"WinCrypt_EncryptPositiveCode",
                "wincrypt",
                Op::Encrypt,
                "CryptEncrypt",
                234,
                {"WinCrypt::Encrypt: encrypt failed, 0xea"},
                0},
        OpFault{"WinCrypt_Decrypt",
                "wincrypt",
                Op::Decrypt,
                "CryptDecrypt",
                0x80090005,
                {"WinCrypt::Decrypt: decrypt failed, 0x80090005"},
                0x80090005},
        OpFault{"WinCrypt_DecryptPositiveCode",
                "wincrypt",
                Op::Decrypt,
                "CryptDecrypt",
                13,
                {"WinCrypt::Decrypt: decrypt failed, 0xd"},
                0},
        OpFault{"WinCrypt_EncryptSetIV",
                "wincrypt",
                Op::Encrypt,
                "CryptSetKeyParam",
                0x80090003,
                {"WinCrypt::PrepareKeyForEncryptDecrypt: CryptSetKeyParam(IV) failed, 0x80090003",
                 "WinCrypt::Encrypt: PrepareKeyForEncryptDecrypt failed, 0x80090003"},
                0x80090003},
        OpFault{"WinCrypt_DecryptSetIV",
                "wincrypt",
                Op::Decrypt,
                "CryptSetKeyParam",
                0x80090003,
                {"WinCrypt::PrepareKeyForEncryptDecrypt: CryptSetKeyParam(IV) failed, 0x80090003",
                 "WinCrypt::Decrypt: PrepareKeyForEncryptDecrypt failed, 0x80090003"},
                0x80090003},
        // A positive code does not stop the operation; it fails at its cipher call, without a
        // key to work with.
        OpFault{"WinCrypt_EncryptSetIVPositiveCode",
                "wincrypt",
                Op::Encrypt,
                "CryptSetKeyParam",
                87,
                {"WinCrypt::PrepareKeyForEncryptDecrypt: CryptSetKeyParam(IV) failed, 0x57",
                 "WinCrypt::Encrypt: encrypt failed, 0x"},
                0},
        OpFault{"WinCrypt_DecryptSetIVPositiveCode",
                "wincrypt",
                Op::Decrypt,
                "CryptSetKeyParam",
                87,
                {"WinCrypt::PrepareKeyForEncryptDecrypt: CryptSetKeyParam(IV) failed, 0x57",
                 "WinCrypt::Decrypt: decrypt failed, 0x"},
                0},
        OpFault{"WinCrypt_EncryptDuplicate",
                "wincrypt",
                Op::Encrypt,
                "CryptDuplicateKey",
                0x8009000E,
                {"CryptKeyHolder:: CryptDuplicateKey failed, 0x8009000e",
                 "WinCrypt::PrepareKeyForEncryptDecrypt: DuplicateKey failed, 0x8009000e",
                 "WinCrypt::Encrypt: PrepareKeyForEncryptDecrypt failed, 0x8009000e"},
                0x8009000E},
        OpFault{"WinCrypt_DecryptDuplicate",
                "wincrypt",
                Op::Decrypt,
                "CryptDuplicateKey",
                0x8009000E,
                {"CryptKeyHolder:: CryptDuplicateKey failed, 0x8009000e",
                 "WinCrypt::PrepareKeyForEncryptDecrypt: DuplicateKey failed, 0x8009000e",
                 "WinCrypt::Decrypt: PrepareKeyForEncryptDecrypt failed, 0x8009000e"},
                0x8009000E},
        OpFault{"WinCrypt_EncryptDuplicatePositiveCode",
                "wincrypt",
                Op::Encrypt,
                "CryptDuplicateKey",
                8,
                {"CryptKeyHolder:: CryptDuplicateKey failed, 0x8",
                 "WinCrypt::Encrypt: encrypt failed, 0x"},
                0},
        OpFault{"WinCrypt_DecryptDuplicatePositiveCode",
                "wincrypt",
                Op::Decrypt,
                "CryptDuplicateKey",
                8,
                {"CryptKeyHolder:: CryptDuplicateKey failed, 0x8",
                 "WinCrypt::Decrypt: decrypt failed, 0x"},
                0}));

// The message size follows from the length alone: with every cipher call of the platform
// failing, each AES engine still answers the padded size, writes no line, and works as before
// once the calls work again.
TEST_F(EngineFault, SizesNeedNoCipherCall) {
    struct Row {
        const char* engine;
        int tag;
    };
    for (Row row : {Row{"cng", 2}, Row{"wincrypt", 0}}) {
        SCOPED_TRACE(row.engine);
        std::unique_ptr<ICrypt> engine = test::MakeEngine(row.engine);
        Bytes key = KeyBuffer();
        ASSERT_EQ(engine->Init(key.data()), 0);
        test::InjectFault("BCryptEncrypt", 0xC00000E5);
        test::InjectFault("CryptEncrypt", 0x80090020);
        EXPECT_EQ(engine->GetEncryptSize(0), 16 + row.tag);
        EXPECT_EQ(engine->GetEncryptSize(16), 32 + row.tag);
        EXPECT_EQ(engine->GetEncryptSize(1000), 1008 + row.tag);
        EXPECT_EQ(test::PendingFaults(), 2); // none of them was met
        test::ClearFaults();
        ExpectWorking(*engine, Message16(row.engine));
    }
    EXPECT_EQ(CbcLog(), Lines{});
}

// A duplicate that can't be released is logged; the operation keeps its own result.
TEST_F(EngineFault, WinCryptHolderReleaseFailure) {
    test::MeantLeaks leaks;
    Vector v = Message16("wincrypt");
    WinCrypt engine;
    Bytes key = KeyBuffer();
    ASSERT_EQ(engine.Init(key.data()), 0);
    Bytes out;
    test::InjectFault("CryptDestroyKey", 0x80090003, 0, 1);
    ASSERT_EQ(Encrypt(engine, v, out), 0);
    EXPECT_EQ(test::ToHex(out.data(), v.message.size()), test::ToHex(v.message));
    test::InjectFault("CryptDestroyKey", 0x80090003, 0, 1);
    int outLength;
    ASSERT_EQ(Decrypt(engine, v, out, outLength), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outLength), v.plain);
    EXPECT_EQ(CbcLog(), (Lines{"CryptKeyHolder:: DestroyKey failed, 0x80090003",
                               "CryptKeyHolder:: DestroyKey failed, 0x80090003"}));
}

// Failures of the destructor's releases: each is logged, and the releases after it still run.
TEST_F(EngineFault, CngDestructorFailures) {
    test::MeantLeaks leaks;
    Bytes key = KeyBuffer();
    {
        CNGWinCrypt engine;
        ASSERT_EQ(engine.Init(key.data()), 0);
        test::InjectFault("BCryptDestroyKey", 0xC0000008, 0, 1);
        test::InjectFault("BCryptCloseAlgorithmProvider", 0xC0000008, 0, 1);
    }
    EXPECT_EQ(
        CbcLog(),
        (Lines{"CNGWinCrypt::~CNGWinCrypt: BCryptDestroyKey() failed, 0xc0000008",
               "CNGWinCrypt::~CNGWinCrypt: BCryptCloseAlgorithmProvider() failed, 0xc0000008"}));
}

TEST_F(EngineFault, WinCryptDestructorFailures) {
    test::MeantLeaks leaks;
    Bytes key = KeyBuffer();
    {
        WinCrypt engine;
        ASSERT_EQ(engine.Init(key.data()), 0);
        test::InjectFault("CryptDestroyKey", 0x80090003, 0, 1);
        test::InjectFault("CryptDestroyHash", 0x80090002, 0, 1);
        test::InjectFault("CryptReleaseContext", 0x80090001, 0, 1);
    }
    EXPECT_EQ(CbcLog(), (Lines{"WinCrypt::~WinCrypt: CryptDestroyKey() failed, 0x80090003",
                               "WinCrypt::~WinCrypt: CryptDestroyHash() failed, 0x80090002",
                               "WinCrypt::~WinCrypt: CryptReleaseContext() failed, 0x80090001"}));
}

} // namespace
