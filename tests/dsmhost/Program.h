// dsmhost run as a program, as a user runs it, and what the platform says of the character set
// in which hosts with narrow strings pass a password. Each platform in a file of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace program {

struct Result {
    int status = -1;      // the exit code; -1 when a signal ended the program
    int signal = 0;       // POSIX: the signal that ended it
    std::string out, err; // standard output and error
};
// How the program runs.
struct Launch {
    std::string input;         // the bytes of its standard input
    std::string folder;        // its working folder (UTF-8); empty: this process's
    bool closedOutput = false; // standard output is a pipe whose reader has gone
};
// Runs `args`, the program first, UTF-8 text all, with this process's environment, and waits
// for it.
Result RunProgram(const std::vector<std::string>& args, const Launch& run = Launch());

// True when the program ended as programs end whose reader of standard output went away: by
// SIGPIPE on POSIX, with exit code 141 on Windows.
bool EndedByClosedPipe(const Result& result);

// A folder in which no process may create a file, whoever it runs as.
std::string UnwritableFolder();

// The character set of tests/vectors/key_checks.txt in which hosts with narrow strings pass a
// password here: "CP1251" for the Windows code page 1251, "UTF-8", or "ASCII" for the C locale
// of POSIX; "" for a set that the table lacks.
std::string NarrowCharset();

// The built program and module, and a path from UTF-8.
extern const std::string kHost, kModule;
inline std::filesystem::path U8(const std::string& text) {
    return std::filesystem::u8path(text);
}

// A record of key_checks.txt: the check values of `text` in `charset`, or its refusal there.
struct KeyCheck {
    std::string text, charset;
    bool refused = false;
    std::string bytes, cng, cryptoApi;
};
// The record; fails the test when there is none.
KeyCheck FindKeyCheck(const std::string& text, const std::string& charset);
bool HasKeyCheck(const std::string& text, const std::string& charset);

// The text of a one-line message, without its line end (CR LF on Windows' standard error);
// fails the test when `text` is not one line.
std::string OneLine(const std::string& text);
// The rest of the first line of `text` that begins with `start`, or "(missing)".
std::string LineAfter(const std::string& text, const std::string& start);

// A clean environment for dsmhost, the info command, and what it should answer.
class Program : public ::testing::Test {
protected:
    void SetUp() override;
    // dsmhost --module MODULE OPTIONS... info
    Result Info(const std::vector<std::string>& options);
    // Info's check values of `record`, or its refusal: exit 2 and one line of error.
    static void ExpectCheckValues(const Result& result, const KeyCheck& record,
                                  const std::string& what);
    std::string WriteFile(const std::string& name, const std::string& bytes) const;

    test::TempDir dir;
};

} // namespace program
