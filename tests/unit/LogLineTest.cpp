// Lines that do not fit the 1024-byte line buffer are cut, never overrun, and end in CR LF.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "trace/LogFile.h"

namespace {

TEST(LogLine, LongMessageIsCutToFit) {
    test::TempDir dir;
    test::SetEnv("KVL_LOG", dir.str().c_str());
    test::SetEnv("VEVAZERIZIR_TRACE", "0x1");
    std::string text(3000, 'x');
    LogError("long %s", text.c_str());
    LogError("next");
    std::vector<std::string> lines = test::LogLines(test::LogPath(dir.path()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size() + 2, kLogLineSize - 1)
        << "the whole line, CR LF included, is 1023 bytes";
    std::optional<test::LogLine> next = test::SplitLogLine(lines[1]);
    ASSERT_TRUE(next) << lines[1];
    EXPECT_EQ(next->text, "next");
}

TEST(LogLine, KeepsTheCallersLastError) {
    test::TempDir dir;
    test::SetEnv("KVL_LOG", dir.str().c_str());
    test::SetEnv("VEVAZERIZIR_TRACE", "0x3");
    SetLastError(0x80090005);
    LogTrace("a line");
    EXPECT_EQ(GetLastError(), 0x80090005u);
    EXPECT_TRUE(test::LogHas(test::LogPath(dir.path()), "a line"));
}

} // namespace
