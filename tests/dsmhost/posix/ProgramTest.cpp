// POSIX variables hold bytes: a host passes them as they are, whatever the locale, and
// --key-utf8 refuses those that are not UTF-8. A log folder whose name is not UTF-8. And
// dsmhost at a terminal: the password typed without being shown, and no binary stream written
// to it.
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dsmhost/Program.h"
#include "loader/HostOs.h"

extern char** environ;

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

// The module takes no folder whose name is not UTF-8 text, and info says so.
TEST_F(Program, InfoSaysWhenTheLogFolderIsNoName) {
    setenv("VEVAZERIZIR_TRACE", "0x1", 1);
    setenv("KVL_LOG", "/tmp/caf\xE9", 1); // Latin-1
    Result result = Info({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(LineAfter(result.out, "log: "),
              "none: the folder /tmp/caf\xE9 (KVL_LOG) is not a name that the system can take (it "
              "is not UTF-8)");
    unsetenv("KVL_LOG");
    unsetenv("VEVAZERIZIR_TRACE");
}

// dsmhost with standard input, output and error on a new terminal; `typed` is typed at it once
// the prompt shows. What the terminal showed, and how the program ended.
struct TerminalRun {
    int status = -1;
    std::string shown;
};
TerminalRun RunAtTerminal(const std::vector<std::string>& args, const std::string& prompt,
                          const std::string& typed) {
    TerminalRun run;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no terminal";
        return run;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&files, fd, ptsname(master), O_RDWR, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID); // the terminal becomes its own
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &files, &attributes, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        close(master);
        return run;
    }
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    bool typedYet = prompt.empty();
    if (typedYet && !typed.empty() && write(master, typed.data(), typed.size()) < 0)
        ADD_FAILURE() << "cannot type";
    for (;;) {
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0)
            break;
        char chunk[4096];
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0)
            break; // the program has ended: no writer is left
        run.shown.append(chunk, static_cast<size_t>(n));
        if (!typedYet && run.shown.find(prompt) != std::string::npos) {
            typedYet = true;
            if (write(master, typed.data(), typed.size()) < 0)
                ADD_FAILURE() << "cannot type";
        }
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    close(master);
    return run;
}

// Without a key source, encrypt asks at the terminal and does not show what is typed; the
// stream it makes decrypts with that password.
TEST_F(Program, PasswordTypedAtTheTerminalIsNotShown) {
    const std::string plain = WriteFile("plain", "typed at a terminal\n");
    const std::string stream = (dir.path() / "stream").string();
    const std::string prompt = "dsmhost: password (not shown): ";
    TerminalRun run = RunAtTerminal({kHost, "--module", kModule, "encrypt", plain, stream}, prompt,
                                    "Sekr3tTyped\n");
    EXPECT_EQ(run.status, 0) << run.shown;
    EXPECT_NE(run.shown.find(prompt), std::string::npos) << run.shown;
    EXPECT_EQ(run.shown.find("Sekr3tTyped"), std::string::npos) << run.shown;
    setenv("VEVAZERIZIR_KEY", "Sekr3tTyped", 1);
    Result result = RunProgram({kHost, "--module", kModule, "decrypt", stream, "-"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "typed at a terminal\n");
    unsetenv("VEVAZERIZIR_KEY");
}

// A binary stream is not written to a terminal, unless forced.
TEST_F(Program, BinaryStreamGoesToNoTerminal) {
    setenv("VEVAZERIZIR_KEY", "secret", 1);
    const std::string plain = WriteFile("plain", "to a terminal\n");
    TerminalRun run = RunAtTerminal({kHost, "--module", kModule, "encrypt", plain}, "", "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(OneLine(run.shown),
              "dsmhost: standard output is a terminal, and the stream is binary: name an OUTPUT "
              "file or redirect the output (or pass --force)");
    run = RunAtTerminal({kHost, "--module", kModule, "--force", "encrypt", plain}, "", "");
    EXPECT_EQ(run.status, 0) << run.shown;
    // The decrypted bytes are the user's own: they may go to the terminal.
    unsetenv("VEVAZERIZIR_KEY");
}

} // namespace
} // namespace program
