// What the engines and the log rely on from the platform functions: the CNG and CryptoAPI
// cipher calls, environment variables, the log file's opening and thread-local slots.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/System.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned char kGuard = 0xEE;

// The NIST SP 800-38A F.2.5 key, IV and four blocks (aes256cbc_nist.txt).
const Bytes kNistKey =
    test::FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kNistIV = test::FromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kNistPlain =
    test::FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const Bytes kNistCipher =
    test::FromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                  "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

// An AES provider and the NIST key, imported from a key-data blob as CNGWinCrypt does.
class CngStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0), 0);
        BCRYPT_KEY_DATA_BLOB_HEADER header = {BCRYPT_KEY_DATA_BLOB_MAGIC,
                                              BCRYPT_KEY_DATA_BLOB_VERSION1, 32};
        Bytes blob(sizeof header);
        std::memcpy(blob.data(), &header, sizeof header);
        blob.insert(blob.end(), kNistKey.begin(), kNistKey.end());
        ASSERT_EQ(BCryptImportKey(algorithm_, nullptr, BCRYPT_KEY_DATA_BLOB, &key_, nullptr, 0,
                                  blob.data(), static_cast<ULONG>(blob.size()), 0),
                  0);
    }
    void TearDown() override {
        if (key_) {
            EXPECT_EQ(BCryptDestroyKey(key_), 0);
        }
        if (algorithm_) {
            EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm_, 0), 0);
        }
    }

    NTSTATUS Encrypt(Bytes& input, Bytes& iv, ULONG ivSize, unsigned char* output, ULONG room,
                     ULONG* produced) {
        return BCryptEncrypt(key_, input.data(), static_cast<ULONG>(input.size()), nullptr,
                             iv.data(), ivSize, output, room, produced, BCRYPT_BLOCK_PADDING);
    }
    NTSTATUS Decrypt(unsigned char* input, ULONG size, Bytes& iv, ULONG ivSize,
                     unsigned char* output, ULONG room, ULONG* produced) {
        return BCryptDecrypt(key_, input, size, nullptr, iv.data(), ivSize, output, room, produced,
                             BCRYPT_BLOCK_PADDING);
    }
    // The NIST ciphertext with the padding block that the stand-in appends to it.
    Bytes PaddedNistCipher() {
        Bytes plain = kNistPlain, iv = kNistIV, out(80);
        ULONG produced = 0;
        EXPECT_EQ(Encrypt(plain, iv, 16, out.data(), 80, &produced), 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), kNistCipher);
        return out;
    }

    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

TEST_F(CngStandIn, ReportsKeyAndBlockLength) {
    DWORD value = 0;
    ULONG size = 0;
    ASSERT_EQ(BCryptGetProperty(key_, BCRYPT_KEY_LENGTH, reinterpret_cast<PUCHAR>(&value),
                                sizeof value, &size, 0),
              0);
    EXPECT_EQ(value, 256u);
    ASSERT_EQ(BCryptGetProperty(key_, BCRYPT_BLOCK_LENGTH, reinterpret_cast<PUCHAR>(&value),
                                sizeof value, &size, 0),
              0);
    EXPECT_EQ(value, 16u);
    EXPECT_EQ(size, 4u);
}

// Without an output the call only counts, and leaves the IV alone: GetEncryptSize passes the
// IV buffer as the input.
TEST_F(CngStandIn, SizeQueryNeedsNoOutput) {
    for (ULONG length : {0u, 1u, 15u, 16u, 1000u}) {
        SCOPED_TRACE(length);
        Bytes iv = kNistIV;
        ULONG count = 0;
        EXPECT_EQ(BCryptEncrypt(key_, iv.data(), length, nullptr, iv.data(), 16, nullptr, 0, &count,
                                BCRYPT_BLOCK_PADDING),
                  0);
        EXPECT_EQ(count, (length / 16 + 1) * 16);
        EXPECT_EQ(iv, kNistIV);
    }
}

TEST_F(CngStandIn, RefusesTooSmallARoomAndOtherIVSizes) {
    Bytes plain = kNistPlain;
    Bytes out(80, kGuard);
    ULONG produced = 0;
    Bytes iv = kNistIV;
    EXPECT_EQ(Encrypt(plain, iv, 16, out.data(), 79, &produced), static_cast<NTSTATUS>(0xC0000023));
    for (ULONG ivSize : {0u, 15u, 32u}) {
        SCOPED_TRACE(ivSize);
        Bytes longIV(32, 0x01);
        EXPECT_EQ(Encrypt(plain, longIV, ivSize, out.data(), 80, &produced),
                  static_cast<NTSTATUS>(0xC000000D));
        Bytes cipher = PaddedNistCipher();
        EXPECT_EQ(Decrypt(cipher.data(), 80, longIV, ivSize, out.data(), 80, &produced),
                  static_cast<NTSTATUS>(0xC000000D));
    }
    EXPECT_EQ(out, Bytes(80, kGuard));
}

// The IV buffer is the chaining state: afterwards it holds the last ciphertext block, which is
// why the engines reset it before every message.
TEST_F(CngStandIn, LeavesTheLastCipherBlockInTheIV) {
    Bytes cipher = PaddedNistCipher();
    Bytes plain = kNistPlain, iv = kNistIV, out(80);
    ULONG produced = 0;
    ASSERT_EQ(Encrypt(plain, iv, 16, out.data(), 80, &produced), 0);
    EXPECT_EQ(iv, Bytes(cipher.end() - 16, cipher.end()));

    iv = kNistIV;
    ASSERT_EQ(Decrypt(cipher.data(), 80, iv, 16, out.data(), 80, &produced), 0);
    EXPECT_EQ(iv, Bytes(cipher.end() - 16, cipher.end()));
}

TEST_F(CngStandIn, DecryptsInPlace) {
    Bytes buffer = PaddedNistCipher();
    Bytes iv = kNistIV;
    ULONG produced = 0;
    ASSERT_EQ(Decrypt(buffer.data(), 80, iv, 16, buffer.data(), 80, &produced), 0);
    ASSERT_EQ(produced, 64u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 64), kNistPlain);
}

TEST_F(CngStandIn, RefusesBadPaddingAndPartBlocks) {
    ULONG produced = 0;
    Bytes damaged = PaddedNistCipher();
    damaged[63] ^= 0x01; // the last plain byte becomes 0x11: no valid padding
    Bytes iv = kNistIV;
    Bytes out(80);
    EXPECT_LT(Decrypt(damaged.data(), 80, iv, 16, out.data(), 80, &produced), 0);
    for (ULONG size : {0u, 15u, 79u}) {
        SCOPED_TRACE(size);
        Bytes cipher = PaddedNistCipher();
        iv = kNistIV;
        EXPECT_LT(Decrypt(cipher.data(), size, iv, 16, out.data(), 80, &produced), 0);
    }
}

// A provider context and the key that WinCrypt derives: SHA-256 of the 16 key bytes.
class CryptoApiStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CryptAcquireContextW(&provider_, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                         CRYPT_VERIFYCONTEXT));
        ASSERT_TRUE(CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_));
        Bytes keyBytes(16, 0);
        std::memcpy(keyBytes.data(), "VncPassword16chr", 16);
        ASSERT_TRUE(CryptHashData(hash_, keyBytes.data(), 16, 0));
        ASSERT_TRUE(CryptDeriveKey(provider_, CALG_AES_256, hash_, 0x01000000, &key_));
    }
    void TearDown() override {
        if (key_) {
            EXPECT_TRUE(CryptDestroyKey(key_));
        }
        if (hash_) {
            EXPECT_TRUE(CryptDestroyHash(hash_));
        }
        if (provider_) {
            EXPECT_TRUE(CryptReleaseContext(provider_, 0));
        }
    }

    HCRYPTPROV provider_ = 0;
    HCRYPTHASH hash_ = 0;
    HCRYPTKEY key_ = 0;
};

// The first 16 bytes of FixedIV, and the WinCrypt message for plain bytes (i * 7 + 3) mod 256,
// i < 16, under the key VncPassword16chr (engine_messages.txt, made with openssl).
const Bytes kFixedIV16 = test::FromHex("c43648663b644eaca9532deb4ee50aaa");
const Bytes kPlain16 = test::FromHex("030a11181f262d343b424950575e656c");
const Bytes kMessage16 =
    test::FromHex("ffd034bd161b28f33d96b645ac26d71578b4f90bff0bb481db7a4e8bc1d9e396");

TEST_F(CryptoApiStandIn, BlockLengthQueryWithoutBufferGivesTheValueSize) {
    DWORD size = 12345;
    ASSERT_TRUE(CryptGetKeyParam(key_, KP_BLOCKLEN, nullptr, &size, 0));
    EXPECT_EQ(size, 4u);
}

TEST_F(CryptoApiStandIn, SizeQueryNeedsNoData) {
    for (DWORD length : {0u, 15u, 16u, 1000u}) {
        SCOPED_TRACE(length);
        DWORD count = length;
        ASSERT_TRUE(CryptEncrypt(key_, 0, TRUE, 0, nullptr, &count, 0));
        EXPECT_EQ(count, (length / 16 + 1) * 16);
    }
}

// A duplicate keeps the IV it was made with, whatever later happens to the key it copies; with
// FixedIV it makes WinCrypt's known message, which also checks the SHA-256 key derivation.
TEST_F(CryptoApiStandIn, DuplicateCarriesTheIV) {
    ASSERT_TRUE(CryptSetKeyParam(key_, KP_IV, kFixedIV16.data(), 0));
    HCRYPTKEY duplicate = 0;
    ASSERT_TRUE(CryptDuplicateKey(key_, nullptr, 0, &duplicate));
    Bytes zero(16, 0);
    ASSERT_TRUE(CryptSetKeyParam(key_, KP_IV, zero.data(), 0));

    Bytes data = kPlain16;
    data.resize(32);
    DWORD count = 16;
    ASSERT_TRUE(CryptEncrypt(duplicate, 0, TRUE, 0, data.data(), &count, 32));
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(test::ToHex(data), test::ToHex(kMessage16));

    count = 32;
    ASSERT_TRUE(CryptDecrypt(duplicate, 0, TRUE, 0, data.data(), &count));
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), kPlain16);
    EXPECT_TRUE(CryptDestroyKey(duplicate));

    Bytes other = kPlain16;
    other.resize(32);
    count = 16;
    ASSERT_TRUE(CryptEncrypt(key_, 0, TRUE, 0, other.data(), &count, 32));
    EXPECT_NE(other, kMessage16) << "the copied key should have the zero IV";
}

TEST_F(CryptoApiStandIn, RefusesBadPaddingAndPartBlocks) {
    ASSERT_TRUE(CryptSetKeyParam(key_, KP_IV, kFixedIV16.data(), 0));
    Bytes damaged = kMessage16;
    damaged[15] ^= 0x01; // the last plain byte becomes 0x11: no valid padding
    DWORD count = 32;
    SetLastError(0);
    EXPECT_FALSE(CryptDecrypt(key_, 0, TRUE, 0, damaged.data(), &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
    for (DWORD size : {0u, 1u, 31u, 34u}) {
        SCOPED_TRACE(size);
        Bytes message = kMessage16;
        message.resize(34);
        count = size;
        SetLastError(0);
        EXPECT_FALSE(CryptDecrypt(key_, 0, TRUE, 0, message.data(), &count));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
    }
}

std::wstring Wide(const std::string& text) {
    return std::filesystem::path(text).wstring();
}

TEST(KernelStandIn, GetEnvironmentVariableReportsTheRoomItNeeds) {
    test::SetEnv("VZ_POSIX_LAYER_VALUE", "abcdef");
    wchar_t buffer[8];
    std::wmemset(buffer, L'#', 8);
    EXPECT_EQ(GetEnvironmentVariableW(L"VZ_POSIX_LAYER_VALUE", buffer, 6), 7u);
    EXPECT_EQ(buffer[0], L'#');
    EXPECT_EQ(GetEnvironmentVariableW(L"VZ_POSIX_LAYER_VALUE", buffer, 7), 6u);
    EXPECT_STREQ(buffer, L"abcdef");

    test::SetEnv("VZ_POSIX_LAYER_VALUE", nullptr);
    EXPECT_EQ(GetEnvironmentVariableW(L"VZ_POSIX_LAYER_VALUE", buffer, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

// Values are UTF-8: each character is one unit, and bytes that are no character make the call
// fail rather than reading as some other character (U+FFFD), so that such a log folder is never
// taken for another one.
TEST(KernelStandIn, EnvironmentValuesAreUtf8) {
    setenv("VZ_POSIX_LAYER_VALUE", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1);
    wchar_t buffer[8];
    EXPECT_EQ(GetEnvironmentVariableW(L"VZ_POSIX_LAYER_VALUE", buffer, 8), 4u);
    EXPECT_STREQ(buffer, L"a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(ExpandEnvironmentStringsW(L"%VZ_POSIX_LAYER_VALUE%/", buffer, 8), 6u);
    EXPECT_STREQ(buffer, L"a\u00E9\u20AC\U0001F600/");

    const char* const notUtf8[] = {
        "\xFF",             // no lead byte
        "\x80",             // a continuation byte alone
        "ab\xC3",           // a sequence cut short by the end
        "\xE2\x82x",        // ... or by another character
        "\xC0\xB3",         // '3' in an overlong form
        "\xED\xA0\x80",     // a surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
    };
    for (const char* value : notUtf8) {
        SCOPED_TRACE(
            test::ToHex(reinterpret_cast<const unsigned char*>(value), std::strlen(value)));
        setenv("VZ_POSIX_LAYER_VALUE", value, 1);
        std::wmemset(buffer, L'#', 8);
        SetLastError(0);
        EXPECT_EQ(GetEnvironmentVariableW(L"VZ_POSIX_LAYER_VALUE", buffer, 8), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        SetLastError(0);
        EXPECT_EQ(ExpandEnvironmentStringsW(L"x%VZ_POSIX_LAYER_VALUE%", buffer, 8), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        EXPECT_EQ(buffer[0], L'#');
    }
    test::SetEnv("VZ_POSIX_LAYER_VALUE", nullptr);
}

// The log's folder patterns rely on this: a pattern whose variable is undefined stays as it is,
// and so still begins with '%'.
TEST(KernelStandIn, ExpandEnvironmentStringsLeavesUndefinedReferences) {
    test::SetEnv("VZ_POSIX_LAYER_DIR", "/var/log");
    test::SetEnv("VZ_POSIX_LAYER_UNSET", nullptr);
    const wchar_t* pattern = L"%VZ_POSIX_LAYER_DIR%/a/%VZ_POSIX_LAYER_UNSET%/b%";
    const wchar_t* expanded = L"/var/log/a/%VZ_POSIX_LAYER_UNSET%/b%";
    DWORD needed = static_cast<DWORD>(std::wcslen(expanded) + 1);
    wchar_t buffer[64];
    std::wmemset(buffer, L'#', 64);
    EXPECT_EQ(ExpandEnvironmentStringsW(pattern, buffer, 10), needed);
    EXPECT_EQ(buffer[0], L'#') << "nothing is written when the result does not fit";
    EXPECT_EQ(ExpandEnvironmentStringsW(pattern, buffer, 64), needed);
    EXPECT_STREQ(buffer, expanded);
    EXPECT_EQ(ExpandEnvironmentStringsW(L"%VZ_POSIX_LAYER_UNSET%", buffer, 64), 23u);
    EXPECT_STREQ(buffer, L"%VZ_POSIX_LAYER_UNSET%");
}

// The log opens only regular files: its name is predictable and often lies in a shared folder,
// so a link or a FIFO planted under that name must not be written through or block the open.
class CreateFileStandIn : public ::testing::Test {
protected:
    HANDLE Open(const std::filesystem::path& path) {
        SetLastError(0);
        return CreateFileW(Wide(path.string()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    test::TempDir dir_;
};

TEST_F(CreateFileStandIn, OpensARegularFileToAppend) {
    auto path = dir_.path() / "log.txt";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("old\n", f);
        std::fclose(f);
    }
    HANDLE file = Open(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "new\n", 4, &written, nullptr));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(test::ReadFile(path), "old\nnew\n");
}

TEST_F(CreateFileStandIn, RefusesSymbolicLinks) {
    auto target = dir_.path() / "target.txt";
    {
        std::FILE* f = std::fopen(target.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    auto link = dir_.path() / "link.log";
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(Open(link), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);

    auto missing = dir_.path() / "missing.txt";
    auto dangling = dir_.path() / "dangling.log";
    std::filesystem::create_symlink(missing, dangling);
    EXPECT_EQ(Open(dangling), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "the open created the link's target";
}

TEST_F(CreateFileStandIn, RefusesAFifoWithOrWithoutAReader) {
    auto fifo = dir_.path() / "fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Open(fifo), INVALID_HANDLE_VALUE); // no reader: must not wait for one
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Open(fifo), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    close(reader);
}

TEST(KernelStandIn, TlsSlotsHoldOneValuePerThread) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    ASSERT_TRUE(TlsSetValue(slot, &mine));
    void* seenFirst = &mine;
    void* seenAfter = nullptr;
    std::thread other([&] {
        seenFirst = TlsGetValue(slot);
        TlsSetValue(slot, &theirs);
        seenAfter = TlsGetValue(slot);
    });
    other.join();
    EXPECT_EQ(seenFirst, nullptr);
    EXPECT_EQ(seenAfter, &theirs);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_TRUE(TlsFree(slot));
}

} // namespace
