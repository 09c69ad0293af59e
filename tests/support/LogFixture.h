// A unit test whose process log goes to a folder of its own. The trace settings are read once
// per process, at the first log call, so OpenLog runs before anything logs (ctest starts every
// case in a fresh process; run together, the settings are read again).
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/Faults.h"
#include "support/TestSupport.h"
#include "trace/LogFile.h"

namespace test {

class LogFixture : public ::testing::Test {
protected:
    void OpenLog(const char* trace) {
        SetEnv("KVL_LOG", dir_.str().c_str());
        SetEnv("VEVAZERIZIR_TRACE", trace);
        LoadTraceFlags();
        if (!std::filesystem::exists(LogPath()))
            ReloadTraceFlags();
        ASSERT_TRUE(std::filesystem::exists(LogPath()));
    }
    void TearDown() override { ClearFaults(); }

    std::filesystem::path LogPath() const { return test::LogPath(dir_.path()); }
    // The log's messages; CbcLog without the line that every CNG Init writes where the
    // platform's CNG lacks the "KeyLength" property (Wine 8), so that tables of the CBC engines'
    // lines hold on every platform.
    std::vector<std::string> Log() const { return LogMessages(LogPath()); }
    std::vector<std::string> CbcLog() const { return WithoutNoKeyLengthLine(Log()); }

    TempDir dir_;
};

} // namespace test
