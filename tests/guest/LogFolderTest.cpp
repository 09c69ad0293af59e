// Where the log goes when KVL_LOG is set but empty: as if it were not set, to TEMP, never to
// the root of the file system or of the current drive.
#include <filesystem>
#include <gtest/gtest.h>
#include <system_error>

#include "support/TestSupport.h"

namespace {

TEST(LogFolder, EmptyKvlLogCountsAsUnset) {
    test::TempDir temp;
    test::SetEnv("KVL_LOG", "");
    test::SetEnv("TEMP", temp.str().c_str());
    test::SetEnv("VEVAZERIZIR_TRACE", "0x3");
    std::filesystem::path root = test::LogPath(std::filesystem::current_path().root_path());
    test::Module m;
    m.Startup();
    std::error_code ignored;
    bool atRoot = std::filesystem::exists(root, ignored);
    m.Shutdown(); // closes the log, so that a file at the root can go
    std::filesystem::remove(root, ignored);
    EXPECT_FALSE(atRoot) << "the log went to " << root;
    EXPECT_TRUE(test::LogHas(test::LogPath(temp.path()), "Startup() called"));
}

} // namespace
