// Environment values on POSIX are UTF-8 bytes; malformed sequences must never read as
// characters of the trace value.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "support/TestSupport.h"

namespace {

// The trace value is UTF-8 on POSIX. A complete sequence that is not a character (an overlong
// form, a value above U+10FFFF, a surrogate) must count as U+FFFD for each of its bytes; each
// value here is accepted (and opens the log) only when such a sequence is read as one
// character: the digit '3' in two bytes, or 25 and 33 sequences that make the value too long
// for its 100 units once they count as the 100 and 99 bytes they are. Found by fuzz_trace_scan.
struct InvalidForm {
    const char* name;
    std::string value;
};

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

class HostileEnvironment : public ::testing::TestWithParam<InvalidForm> {};

TEST_P(HostileEnvironment, InvalidUtf8FormsAreNotCharacters) {
    test::TempDir dir;
    test::SetEnv("KVL_LOG", dir.str().c_str());
    setenv("VEVAZERIZIR_TRACE", GetParam().value.c_str(), 1); // the bytes as they are
    test::Module module;
    module.SetParams(nullptr, nullptr); // a failure line, written only if the log is open
    EXPECT_FALSE(std::filesystem::exists(test::LogPath(dir.path())));
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostileEnvironment,
    ::testing::Values(InvalidForm{"OverlongDigit", "0x\xC0\xB3"},
                      InvalidForm{"AboveU10FFFF", "0x3" + Repeat("\xF7\xB4\xB4\xB4", 25)},
                      InvalidForm{"Surrogate", "0x3" + Repeat("\xED\xA0\x80", 33)}),
    [](const ::testing::TestParamInfo<InvalidForm>& info) { return info.param.name; });

} // namespace
