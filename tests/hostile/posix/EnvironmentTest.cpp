// Environment values on POSIX are UTF-8 bytes; malformed sequences never read as characters of
// the trace value or of the log folder.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "support/TestSupport.h"

namespace {

// The trace value is UTF-8 on POSIX. A complete sequence that is not a character (an overlong
// form, a value above U+10FFFF, a surrogate) makes the value unreadable, as if it were not set;
// each value here would be accepted (and open the log) if such a sequence were read as one
// character: the digit '3' in two bytes, or 25 and 33 sequences that would fit the value's 100
// units only as characters. Found by fuzz_trace_scan.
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

// A log folder whose bytes are not UTF-8 leaves the log closed: it is neither read as the folder
// with U+FFFD in their place nor passed over for the next folder pattern.
TEST(HostileLogFolder, NotUtf8LeavesTheLogClosed) {
    test::TempDir dir, fallback;
    const std::string folder = (dir.path() / "log").string();
    const std::filesystem::path lookalike = folder + "\xEF\xBF\xBD"; // "log" and U+FFFD
    const std::filesystem::path exact = folder + "\xFF";
    std::filesystem::create_directory(lookalike);
    std::filesystem::create_directory(exact);
    setenv("KVL_LOG", exact.c_str(), 1); // the bytes as they are
    test::SetEnv("TEMP", fallback.str().c_str());
    test::SetEnv("TMPDIR", fallback.str().c_str());
    test::SetEnv("VEVAZERIZIR_TRACE", "0x1");
    test::Module module;
    module.SetParams(nullptr, nullptr); // a failure line, written only if the log is open
    for (const std::filesystem::path& place :
         {lookalike, exact, fallback.path(), std::filesystem::path("/tmp")}) {
        EXPECT_FALSE(std::filesystem::exists(test::LogPath(place))) << place;
    }
}

} // namespace
