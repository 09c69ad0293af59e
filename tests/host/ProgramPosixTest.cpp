// POSIX variables hold bytes: a host passes them as they are, whatever the locale, and
// --key-utf8 refuses those that are not UTF-8.
#include <cstdlib>

#include "Program.h"

namespace program {
namespace {

TEST_F(Program, VariableBytesGoAsTheyAre) {
    KeyCheck cp1251 = FindKeyCheck("пароль", "CP1251");
    std::vector<unsigned char> bytes = test::FromHex(cp1251.bytes);
    setenv("VEVAZERIZIR_KEY", std::string(bytes.begin(), bytes.end()).c_str(), 1);
    Result result = Info({});
    ExpectCheckValues(result, cp1251, "code page 1251 bytes");
    EXPECT_EQ(LineAfter(result.out, "key: "), "set (the variable's bytes)");

    result = Info({"--key-utf8"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(OneLine(result.err),
              "dsmhost: the password is not UTF-8 text, as --key-utf8 wants it");
}

} // namespace
} // namespace program
