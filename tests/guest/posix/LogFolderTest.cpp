// The log folder as POSIX bytes, and a log file that cannot take a whole line.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "support/TestSupport.h"

namespace {

// A KVL_LOG that is not UTF-8 names no folder the module can spell: the log stays closed,
// neither in the folder whose name has U+FFFD where the bad byte was, nor in the folder of
// those very bytes, nor in TEMP, TMPDIR or /tmp.
TEST(LogFolder, KvlLogThatIsNotUtf8LeavesTheLogClosed) {
    test::TempDir base, temp;
    std::filesystem::path raw = base.str() + "/dir\xff";
    std::filesystem::path replaced = base.str() + "/dir\xef\xbf\xbd";
    ASSERT_TRUE(std::filesystem::create_directory(raw));
    ASSERT_TRUE(std::filesystem::create_directory(replaced));
    setenv("KVL_LOG", raw.c_str(), 1);
    test::SetEnv("TEMP", temp.str().c_str());
    test::SetEnv("TMPDIR", temp.str().c_str());
    test::SetEnv("VEVAZERIZIR_TRACE", "0x3");
    test::Module m;
    m.Startup();
    m.SetParams(nullptr, nullptr); // an error line as well
    EXPECT_FALSE(std::filesystem::exists(test::LogPath(replaced)));
    EXPECT_FALSE(std::filesystem::exists(test::LogPath(raw)));
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    EXPECT_FALSE(std::filesystem::exists(test::LogPath("/tmp")));
}

// The file size limit cuts one line after 20 bytes (as a full disk would); once there is room
// again, the next line starts on a line of its own: only the cut line is damaged. Error lines
// only (trace 0x11), one for each call.
TEST(LogFolder, ShortWriteDamagesOnlyTheCutLine) {
    test::TempDir dir;
    test::SetEnv("KVL_LOG", dir.str().c_str());
    test::SetEnv("VEVAZERIZIR_TRACE", "0x11");
    test::Module m;
    const std::string kNoParams = "SetParams(): key not set because params == NULL";
    m.SetParams(nullptr, nullptr);
    std::filesystem::path log = test::LogPath(dir.path());
    ASSERT_TRUE(std::filesystem::exists(log));
    constexpr size_t kCut = 20;

    signal(SIGXFSZ, SIG_IGN); // a write beyond the limit fails with EFBIG instead
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit cut = limit;
    cut.rlim_cur = std::filesystem::file_size(log) + kCut;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    m.SetParams(nullptr, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int n = 0;
    m.TransformBuffer(nullptr, 1, &n);
    m.SetParams(nullptr, nullptr);

    std::vector<std::string> lines = test::LogLines(log);
    const std::string expected[] = {kNoParams, "", test::kInputIsNull, kNoParams};
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 1) {
            EXPECT_EQ(lines[i].size(), kCut) << "the cut line: " << lines[i];
            continue;
        }
        std::optional<test::LogLine> line = test::SplitLogLine(lines[i]);
        EXPECT_TRUE(line && line->text.find(expected[i]) != std::string::npos)
            << "line " << i << ": " << lines[i];
    }
}

} // namespace
