// dsmhost as a program: from folders whose names are not ASCII, and the key check values of
// passwords from a variable and from key files in the character set of the system, against
// tests/vectors/key_checks.txt (made with iconv and the openssl command line). The key check
// cases run once per system character set that the build's test list sets up.
#include <cstdlib>

#include "Program.h"
#include "loader/HostOs.h"
#include "support/ModuleFixture.h"

namespace program {
namespace {

struct Password {
    const char* name;
    const char* utf8;
    const char16_t* utf16; // the same text, as the compiler makes it
};
const Password kPasswords[] = {{"Latin", "secret", u"secret"},
                               {"Cyrillic", "пароль", u"пароль"},
                               {"Cyrillic2", "секрет", u"секрет"},
                               {"Accented", "café", u"café"},
                               {"Chinese", "密码", u"密码"}};

std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

class KeyChecks : public Program, public ::testing::WithParamInterface<Password> {
protected:
    void SetUp() override {
        Program::SetUp();
        charset = NarrowCharset();
        // The build's test list names the set that the locale it sets up gives.
        if (const char* expected = std::getenv("VZ_EXPECT_CHARSET")) {
            ASSERT_EQ(charset, expected);
        }
        if (charset.empty() || !HasKeyCheck(GetParam().utf8, charset))
            GTEST_SKIP() << "key_checks.txt has no record in this system's character set";
    }
    // The record that a password passed in UTF-8 or in the system's set gives.
    KeyCheck Expected(bool utf8) const {
        return FindKeyCheck(GetParam().utf8, utf8 ? "UTF-8" : charset);
    }
    std::string charset;
};

// Windows variables hold Unicode text, which goes into the code page; POSIX variables hold bytes,
// which go as they are (here UTF-8, valid for --key-utf8 too).
TEST_P(KeyChecks, FromVariable) {
    host::SetEnv("VEVAZERIZIR_KEY", GetParam().utf8);
    ExpectCheckValues(Info({}), host::kVariablesAreText ? Expected(false) : Expected(true),
                      "variable");
    ExpectCheckValues(Info({"--key-utf8"}), Expected(true), "variable, --key-utf8");
    host::SetEnv("VEVAZERIZIR_KEY_OTHER", GetParam().utf8);
    ExpectCheckValues(Info({"--key-env", "VEVAZERIZIR_KEY_OTHER", "--key-utf8"}), Expected(true),
                      "--key-env, --key-utf8");
}

// Key files as editors save them: the byte-order mark and the line end are not part of the
// password, and only the first line counts.
TEST_P(KeyChecks, FromKeyFile) {
    const std::string text = GetParam().utf8;
    const std::u16string wide = GetParam().utf16;
    struct Form {
        const char* what;
        std::string bytes;
    };
    const Form forms[] = {
        {"UTF-8, LF, two lines", text + "\nsecond line\n"},
        {"UTF-8 without line end", text},
        {"UTF-8 with byte-order mark, CR LF", "\xEF\xBB\xBF" + text + "\r\n"},
        {"UTF-16LE with byte-order mark, CR LF", Utf16(wide + u"\r\nsecond", false)},
        {"UTF-16BE with byte-order mark, no line end", Utf16(wide, true)},
    };
    for (const Form& form : forms) {
        std::string file = WriteFile("key.txt", form.bytes);
        ExpectCheckValues(Info({"--key-file", file}), Expected(false), form.what);
        ExpectCheckValues(Info({"--key-utf8", "--key-file", file}), Expected(true),
                          std::string(form.what) + ", --key-utf8");
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, KeyChecks, ::testing::ValuesIn(kPasswords),
                         [](const ::testing::TestParamInfo<Password>& info) {
                             return std::string(info.param.name);
                         });

// A key file that is not text is refused with one line, exit 2, whatever the encoding option.
TEST_F(Program, KeyFileThatIsNotTextIsRefused) {
    std::string file = WriteFile("key.txt", "caf\xE9\r\n"); // Latin-1, as old editors save it
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--key-file", file},
          std::vector<std::string>{"--key-utf8", "--key-file", file}}) {
        Result result = Info(options);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(OneLine(result.err), "dsmhost: key file " + file +
                                           " is neither UTF-8 nor UTF-16 with a byte-order mark");
    }
}

// The program and the module in a folder whose name is not ASCII: found beside the program,
// through --module and through VEVAZERIZIR_MODULE, with key file and data files there too.
class Folders : public Program, public ::testing::WithParamInterface<const char*> {};

TEST_P(Folders, ModuleKeyAndFilesThere) {
    std::filesystem::path folder = dir.path() / U8(GetParam());
    std::filesystem::create_directory(folder);
    std::filesystem::path host = folder / U8(kHost).filename();
    std::filesystem::copy_file(U8(kHost), host);
    std::filesystem::copy_file(U8(kModule), folder / "VEVAZErizir.dsm");
    auto in = [&](const char* name) { return (folder / U8(name)).u8string(); };
    const std::string module = in("VEVAZErizir.dsm");

    Result result = RunProgram({host.u8string(), "info"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(LineAfter(result.out, "module: "), module);

    host::SetEnv("VEVAZERIZIR_MODULE", module.c_str());
    result = RunProgram({kHost, "info"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(LineAfter(result.out, "module: "), module);
    host::SetEnv("VEVAZERIZIR_MODULE", nullptr);

    std::string keyFile = in("ключ 密钥.txt"), plain = in("данные 数据"), stream = in("поток");
    WriteFile(keyFile, "secret\n");
    test::Bytes data = test::Pattern(1000);
    WriteFile(plain, std::string(data.begin(), data.end()));
    result = RunProgram({kHost, "--module", module, "--key-file", keyFile, "--chunk", "100",
                         "encrypt", plain, stream});
    ASSERT_EQ(result.status, 0) << result.err;
    result = RunProgram(
        {kHost, "--module", module, "--key-file", keyFile, "decrypt", stream, in("обратно")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::ReadFile(U8(in("обратно"))), std::string(data.begin(), data.end()));
}

INSTANTIATE_TEST_SUITE_P(Names, Folders, ::testing::Values("Модуль", "模块", "café"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0   ? "Cyrillic"
                                                : info.index == 1 ? "Chinese"
                                                                  : "Accented");
                         });

} // namespace
} // namespace program
