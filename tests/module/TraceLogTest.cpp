// The trace variable and the log file, each scenario in a process of its own.
#include <chrono>
#include <clocale>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "support/ModuleFixture.h"

namespace {

using test::Bytes;
using test::Calls;
using test::LoggedModule;

// Makes one error line ("Input buffer is NULL") and one trace line ("Startup() called").
void LogBoth(const test::Module& m) {
    int n = 7;
    m.TransformBuffer(nullptr, 1, &n);
    m.Startup();
}

// The tag of the shared object's messages tells its engine.
std::string EngineTag(const test::Module& m) {
    Bytes message = Calls(m).Send(Bytes(4, 0));
    return message.size() < 2 ? "" : test::ToHex(message.data(), 2);
}
const char kCngTag[] = "a321";
const char kNoCryptTag[] = "a317";

struct TraceCase {
    const char* name;
    std::string value;
    bool file;   // a log file is written
    bool errors; // error lines appear
    bool traces; // trace lines appear
    std::string tag;
};

class TraceValue : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceValue, DecidesLogAndEngine) {
    const TraceCase& c = GetParam();
    LoggedModule lm(c.value.c_str());
    LogBoth(lm.m);
    EXPECT_EQ(EngineTag(lm.m), c.tag);
    EXPECT_EQ(std::filesystem::exists(lm.log()), c.file);
    EXPECT_EQ(lm.logHas(test::kInputIsNull), c.errors);
    EXPECT_EQ(lm.logHas("Startup() called"), c.traces);
}

const std::string k99 = "0x13;" + std::string(94, 'z');
const std::string k150 = "0x13;" + std::string(145, 'z');

INSTANTIATE_TEST_SUITE_P(
    Values, TraceValue,
    ::testing::Values(TraceCase{"Hex3", "0x3", true, true, true, kCngTag},
                      TraceCase{"Hex1", "0x1", true, true, false, kCngTag},
                      TraceCase{"Hex2", "0x2", false, false, false, kCngTag},
                      TraceCase{"Decimal", "3", false, false, false, kCngTag},
                      TraceCase{"CapitalX", "0X3", false, false, false, kCngTag},
                      TraceCase{"LeadingBlank", " 0x3", false, false, false, kCngTag},
                      TraceCase{"NoDigits", "0x", false, false, false, kCngTag},
                      TraceCase{"TextAfter", "0x13;more", true, true, true, kNoCryptTag},
                      TraceCase{"BothEngineBits", "0x30", false, false, false, kNoCryptTag},
                      TraceCase{"Fits99", k99, true, true, true, kNoCryptTag},
                      TraceCase{"TooLong150", k150, false, false, false, kCngTag}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

TEST(TraceLog, NoVariableTouchesNoFile) {
    LoggedModule lm(nullptr);
    LogBoth(lm.m);
    EXPECT_EQ(EngineTag(lm.m), kCngTag);
    EXPECT_TRUE(std::filesystem::is_empty(lm.dir.path()));
}

TEST(TraceLog, FolderFromTempWithoutKvlLog) {
    test::TempDir temp;
    test::SetEnv("KVL_LOG", nullptr);
    test::SetEnv("TEMP", temp.str().c_str());
    test::SetEnv("VEVAZERIZIR_TRACE", "0x3");
    test::Module m;
    m.Startup();
    EXPECT_TRUE(test::LogHas(test::LogPath(temp.path()), "Startup() called"));
}

TEST(TraceLog, KvlLogWinsOverTemp) {
    test::TempDir temp;
    LoggedModule lm("0x3");
    test::SetEnv("TEMP", temp.str().c_str()); // read at the first log call, after this
    lm.m.Startup();
    EXPECT_TRUE(lm.logHas("Startup() called"));
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(TraceLog, AppendsToAnExistingFile) {
    LoggedModule lm("0x3");
    { std::ofstream(lm.log(), std::ios::binary) << "earlier line\r\n"; }
    lm.m.Startup();
    std::vector<std::string> lines = test::LogLines(lm.log());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_NE(lines[1].find("Startup() called"), std::string::npos);
}

// "DD-MM-YYYY hh:mm:ss.mmm (T<thread>) " in UTC, stamped between the times read around it.
TEST(TraceLog, LineFormatAndTime) {
    LoggedModule lm("0x3");
    // The system clock that the line's time comes from: time() may read a coarser one, a few
    // milliseconds behind.
    auto now = [] {
        return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    };
    std::time_t before = now();
    lm.m.Startup();
    std::time_t after = now();
    std::vector<std::string> lines = test::LogLines(lm.log());
    ASSERT_EQ(lines.size(), 1u);
    std::optional<test::LogLine> line = test::SplitLogLine(lines[0]);
    ASSERT_TRUE(line) << lines[0];
    EXPECT_EQ(line->text, "Startup() called");
    EXPECT_EQ(line->thread, host::ThreadId());
    std::tm stamp{};
    stamp.tm_mday = line->day;
    stamp.tm_mon = line->month - 1;
    stamp.tm_year = line->year - 1900;
    stamp.tm_hour = line->hour;
    stamp.tm_min = line->minute;
    stamp.tm_sec = line->second;
    // Seconds since the epoch of that UTC time, without the local time zone.
    long long days = 0;
    for (int y = 1970; y < stamp.tm_year + 1900; ++y)
        days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = stamp.tm_year + 1900;
    for (int mo = 0; mo < stamp.tm_mon; ++mo)
        days += monthDays[mo] +
                (mo == 1 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 1 : 0);
    days += stamp.tm_mday - 1;
    long long seconds = days * 86400 + stamp.tm_hour * 3600 + stamp.tm_min * 60 + stamp.tm_sec;
    EXPECT_GE(seconds, static_cast<long long>(before));
    EXPECT_LE(seconds, static_cast<long long>(after));
}

// A host that sets a locale whose decimal point is a comma before the module logs (Windows hosts
// call msvcrt's setlocale, which the module's runtime shares) still gets a point in the log.
TEST(TraceLog, NumbersIgnoreTheHostsLocale) {
#if defined(_WIN32)
    const char* comma = "German_Germany.1252";
#else
    test::SetEnv("LOCPATH", VZ_LOCALE_DIR); // compiled by the build (tests/CMakeLists.txt)
    const char* comma = "de_DE.UTF-8";
#endif
    ASSERT_NE(std::setlocale(LC_ALL, comma), nullptr) << comma << " is not available";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    LoggedModule lm("0x7");
    Bytes plain(200);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 7);
    Bytes message = Calls(lm.m).Send(plain);
    ASSERT_EQ(message.size(), 2 + 208u);
    int equal = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        equal += message[2 + i] == plain[i];
    std::ostringstream expected;
    expected.imbue(std::locale::classic());
    expected << "CNGWinCrypt::Encrypt: equalBytes " << std::fixed << std::setprecision(1)
             << equal * 100.0 / 200 << "% (" << equal << "/200)";
    EXPECT_EQ(lm.logCount(expected.str()), 1) << expected.str() << "\n"
                                              << ::testing::PrintToString(lm.messages());
}

TEST(TraceLog, ShutdownClosesAndInitLogFlagsReopens) {
    LoggedModule lm("0x1");
    LogBoth(lm.m);
    lm.m.Shutdown();
    LogBoth(lm.m);
    EXPECT_EQ(lm.logCount(test::kInputIsNull), 1) << "nothing is written after Shutdown";
    lm.m.InitLogFlags();
    LogBoth(lm.m);
    EXPECT_EQ(lm.logCount(test::kInputIsNull), 2) << "lines go on at the end of the file";
}

TEST(TraceLog, InitLogFlagsAfterRemovalKeepsFlagsAndCloses) {
    LoggedModule lm("0x11");
    EXPECT_EQ(EngineTag(lm.m), kNoCryptTag);
    LogBoth(lm.m);
    test::SetEnv("VEVAZERIZIR_TRACE", nullptr);
    lm.m.InitLogFlags();
    LogBoth(lm.m);
    EXPECT_EQ(EngineTag(lm.m), kNoCryptTag) << "the new object keeps the earlier engine choice";
    EXPECT_EQ(lm.logCount(test::kInputIsNull), 1) << "the log stays closed";
}

TEST(TraceLog, InitLogFlagsFromErrorsToTraces) {
    LoggedModule lm("0x1");
    LogBoth(lm.m);
    test::SetEnv("VEVAZERIZIR_TRACE", "0x3");
    lm.m.InitLogFlags();
    LogBoth(lm.m);
    EXPECT_EQ(lm.logCount(test::kInputIsNull), 2);
    EXPECT_EQ(lm.logCount("Startup() called"), 1);
}

TEST(TraceLog, InitLogFlagsSelectsAnotherEngine) {
    LoggedModule lm("0x3");
    EXPECT_EQ(EngineTag(lm.m), kCngTag);
    test::SetEnv("VEVAZERIZIR_TRACE", "0x10");
    lm.m.InitLogFlags();
    EXPECT_EQ(EngineTag(lm.m), kNoCryptTag);
    size_t lines = lm.messages().size();
    LogBoth(lm.m);
    EXPECT_EQ(lm.messages().size(), lines) << "0x10 opens no log";
}

TEST(TraceLog, ChangeWithoutInitLogFlagsHasNoEffect) {
    LoggedModule lm("0x3");
    lm.m.Startup();
    test::SetEnv("VEVAZERIZIR_TRACE", "0x10");
    EXPECT_EQ(EngineTag(lm.m), kCngTag);
    auto own = lm.m.NewPlugin();
    EXPECT_EQ(test::ToHex(Calls(own.get()).Send(Bytes(1, 0)).data(), 2), kCngTag);
}

// A folder name that makes the path longer than the log path buffer: the log stays closed
// rather than opening a shortened path.
TEST(TraceLog, PathTooLongLeavesLogClosed) {
    test::TempDir temp;
    std::string folder = temp.str() + "/" + std::string(280, 'd');
    test::SetEnv("KVL_LOG", folder.c_str());
    test::SetEnv("TEMP", temp.str().c_str());
    test::SetEnv("VEVAZERIZIR_TRACE", "0x3");
    test::Module m;
    LogBoth(m);
    EXPECT_EQ(EngineTag(m), kCngTag);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// The key length is informational: where the platform's CNG lacks the "KeyLength" property
// (Wine 8), its line is the only error line and the default engine still sends the vector
// messages and reads them back. Elsewhere nothing is logged at all.
TEST(TraceLog, CngWithoutKeyLengthStillWorks) {
    LoggedModule lm("0x1");
    lm.m.SetParams(nullptr, "abc");
    Calls calls(lm.m);
    Bytes plain = test::Pattern(17);
    Bytes message = calls.Send(plain);
    EXPECT_EQ(test::ToHex(message), test::ToHex(test::VectorMessage("cng", "abc", 17)));
    EXPECT_EQ(calls.Receive(message, 17), plain);
    std::vector<std::string> lines = lm.messages();
    if (!lines.empty()) {
        EXPECT_EQ(lines, std::vector<std::string>{test::kNoKeyLengthLine});
    }
}

} // namespace
