// The line prefix: UTC date and time, day first, then the thread id.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "support/TestSupport.h"
#include "trace/LogFile.h"

namespace {

TEST(LogPrefix, PutsTheDayFirst) {
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 5;
    t.wHour = 14;
    t.wMinute = 7;
    t.wSecond = 9;
    t.wMilliseconds = 42;
    char line[kLogLineSize];
    int n = FormatLinePrefix(line, sizeof line, t, 5120);
    EXPECT_STREQ(line, "05-03-2024 14:07:09.042 (T5120) ");
    EXPECT_EQ(n, 28 + 4);
    // The tests' reader of log lines takes the same prefix apart into the same fields.
    std::optional<test::LogLine> parts = test::SplitLogLine(std::string(line) + "text");
    ASSERT_TRUE(parts);
    EXPECT_EQ((std::vector<int>{parts->day, parts->month, parts->year, parts->hour, parts->minute,
                                parts->second, parts->millisecond}),
              (std::vector<int>{5, 3, 2024, 14, 7, 9, 42}));
    EXPECT_EQ(parts->thread, 5120u);
    EXPECT_EQ(parts->text, "text");
}

TEST(LogPrefix, StaysInsideASmallBuffer) {
    SYSTEMTIME t{};
    t.wYear = 2024;
    char small[10];
    std::memset(small, 'x', sizeof small);
    int n = FormatLinePrefix(small, sizeof small, t, 1);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(small[9], '\0');
}

} // namespace
