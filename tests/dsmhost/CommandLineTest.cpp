// What a dsmhost user meets: an engine that does not encrypt refused unless chosen, output
// files that appear whole or not at all, input and output that are one file refused, the
// command line's conventions and messages that name their causes, and a reader that goes away.
#include <algorithm>
#include <fstream>

#include "Program.h"
#include "loader/HostOs.h"
#include "support/ModuleFixture.h"

namespace program {
namespace {

// dsmhost with the built module, then `args`.
Result Host(std::vector<std::string> args, const Launch& run = Launch()) {
    args.insert(args.begin(), {kHost, "--module", kModule});
    return RunProgram(args, run);
}

// The names in `folder`, sorted.
std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Bytes(size_t size) {
    test::Bytes pattern = test::Pattern(size);
    return std::string(pattern.begin(), pattern.end());
}

TEST_F(Program, EngineThatDoesNotEncryptIsRefusedUnlessChosen) {
    host::SetEnv("VEVAZERIZIR_KEY", "secret");
    const std::string plain = WriteFile("plain", "the plain text\n");
    const std::string stream = (dir.path() / "stream").u8string();
    const std::vector<std::vector<std::string>> commands = {
        {"encrypt", plain, stream}, {"decrypt", plain, stream}, {"demo", "--updates", "1"}};
    for (const char* trace : {"0x10", "0x30"}) {
        host::SetEnv("VEVAZERIZIR_TRACE", trace);
        for (const std::vector<std::string>& command : commands) {
            Result result = Host(command);
            std::string context = std::string(trace) + " " + command[0] + "\n" + result.err;
            EXPECT_EQ(result.status, 2) << context;
            EXPECT_EQ(result.out, "") << context;
            EXPECT_EQ(OneLine(result.err),
                      "dsmhost: " + command[0] +
                          ": bit 0x10 of VEVAZERIZIR_TRACE selects the pass-through engine, which "
                          "does NOT encrypt; unset the bit (or the variable), or pass "
                          "--allow-unencrypted to use it all the same")
                << context;
            EXPECT_FALSE(std::filesystem::exists(U8(stream))) << context;
        }
    }
    // Chosen by name: the stream holds the plain bytes behind the pass-through tag.
    host::SetEnv("VEVAZERIZIR_TRACE", "0x10");
    Result result = Host({"--allow-unencrypted", "encrypt", plain, stream});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(test::ReadFile(U8(stream)).find("the plain text"), std::string::npos);
    result = Host({"--allow-unencrypted", "demo", "--updates", "1"});
    EXPECT_EQ(result.status, 0) << result.err;
    // info still shows it, with its warning.
    result = Host({"info"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("WARNING: messages are NOT encrypted"), std::string::npos);
    host::SetEnv("VEVAZERIZIR_TRACE", nullptr);
}

// OUTPUT takes the new bytes only when the whole run has succeeded; a failed run leaves an
// existing OUTPUT as it was, and no file behind where there was none.
TEST_F(Program, FailedRunLeavesTheOutputAsItWas) {
    host::SetEnv("VEVAZERIZIR_KEY", "secret");
    host::SetEnv("VZ_OTHER_KEY", "another");
    const std::string plain = WriteFile("plain", Bytes(100000));
    const std::string stream = (dir.path() / "stream").u8string();
    ASSERT_EQ(Host({"--chunk", "1000", "encrypt", plain, stream}).status, 0);
    const std::string whole = test::ReadFile(U8(stream));
    const std::string cut = WriteFile("cut", whole.substr(0, whole.size() - 7));
    const std::string out = (dir.path() / "out").u8string(), before = "the output as it was\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"another key", {"--key-env", "VZ_OTHER_KEY", "decrypt", stream, out}},
        {"a stream cut short", {"decrypt", cut, out}},
        {"no stream at all", {"decrypt", plain, out}},
    };
    for (const Case& c : cases) {
        for (bool existed : {true, false}) {
            std::filesystem::remove(U8(out));
            if (existed)
                WriteFile("out", before);
            const std::vector<std::string> listing = Listing(dir.path());
            Result result = Host(c.args);
            std::string context =
                std::string(c.what) + (existed ? ", over a file" : "") + "\n" + result.err;
            EXPECT_EQ(result.status, 1) << context;
            EXPECT_EQ(Listing(dir.path()), listing) << context << "no file is left behind";
            if (existed) {
                EXPECT_EQ(test::ReadFile(U8(out)), before) << context;
            }
        }
    }
    // A run that succeeds replaces the file, and leaves nothing else.
    WriteFile("out", before);
    const std::vector<std::string> listing = Listing(dir.path());
    Result result = Host({"decrypt", stream, out});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::ReadFile(U8(out)), test::ReadFile(U8(plain)));
    EXPECT_EQ(Listing(dir.path()), listing);
    host::SetEnv("VZ_OTHER_KEY", nullptr);
}

// A stream without a header (of a CBC engine, and of earlier releases) decrypts with a warning
// that its records could have been cut, dropped or reordered unseen; one of the GCM engine
// decrypts without one.
TEST_F(Program, StreamsWithoutAHeaderDecryptWithAWarning) {
    host::SetEnv("VEVAZERIZIR_KEY", "secret");
    const std::string plain = WriteFile("plain", Bytes(5000));
    const std::string stream = (dir.path() / "stream").u8string();
    const std::string out = (dir.path() / "out").u8string();
    for (const char* trace : {"0x0", "0x20", "0x40"}) {
        host::SetEnv("VEVAZERIZIR_TRACE", trace);
        ASSERT_EQ(Host({"--chunk", "1000", "encrypt", plain, stream}).status, 0) << trace;
        Result result = Host({"decrypt", stream, out});
        EXPECT_EQ(result.status, 0) << trace << "\n" << result.err;
        EXPECT_EQ(test::ReadFile(U8(out)), test::ReadFile(U8(plain))) << trace;
        if (std::string(trace) == "0x40")
            EXPECT_EQ(result.err, "") << trace;
        else
            EXPECT_EQ(OneLine(result.err),
                      "dsmhost: warning: the stream has no header (one of an engine that does not "
                      "authenticate, or of an earlier release): a change, a cut at a record's end "
                      "or a dropped or reordered record would not have been seen")
                << trace;
    }
    host::SetEnv("VEVAZERIZIR_TRACE", nullptr);
}

// Two names of one file, whatever they look like: refused before the file is opened for
// writing, so it keeps its bytes.
TEST_F(Program, InputAndOutputThatAreOneFileAreRefused) {
    host::SetEnv("VEVAZERIZIR_KEY", "secret");
    const std::string data = WriteFile("data", "the only copy\n");
    const std::filesystem::path link = dir.path() / "link";
    std::filesystem::create_hard_link(U8(data), link);
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {{"encrypt", data, data}, data},
        {{"encrypt", data, link.u8string()}, link.u8string()},
        {{"decrypt", "data", "./data"}, "./data"},
    };
    for (const Case& c : cases) {
        Launch run;
        run.folder = dir.path().u8string();
        Result result = Host(c.args, run);
        EXPECT_EQ(result.status, 2) << c.output;
        EXPECT_EQ(OneLine(result.err), "dsmhost: the input and the output are the same file, " +
                                           c.output +
                                           ": the output would overwrite the input; name another "
                                           "OUTPUT");
        EXPECT_EQ(test::ReadFile(U8(data)), "the only copy\n");
    }
}

// The conventions of command lines, and messages that name their causes.
TEST_F(Program, CommandLineMessages) {
    const std::string missing = (dir.path() / "none.txt").u8string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // the one line of standard error
    };
    const std::string help = " (see dsmhost --help)";
    const Case cases[] = {
        {{"--bogus", "info"}, 2, "dsmhost: unknown option --bogus" + help},
        {{"--chunk=0", "encrypt"}, 2, "dsmhost: --chunk needs a number from 1 to 67108864" + help},
        {{"--json=yes", "info"}, 2, "dsmhost: --json takes no value" + help},
        {{"--key-file="}, 2, "dsmhost: --key-file needs a value" + help},
        {{"bogus"}, 2, "dsmhost: unknown command bogus" + help},
        {{}, 2, "dsmhost: no command given: info, encrypt, decrypt, demo or help" + help},
        {{"info", "file"}, 2, "dsmhost: info takes no file names" + help},
        {{"encrypt", "a", "b", "c"}, 2, "dsmhost: too many file names" + help},
        {{"--key-file", "-", "encrypt"},
         2,
         "dsmhost: --key-file - and the input both want standard input; name an INPUT file" + help},
        {{"--key-file", missing, "info"},
         2,
         "dsmhost: cannot read key file " + missing + ": No such file or directory"},
        {{"--key-env", "VZ_UNSET_VARIABLE", "encrypt"},
         2,
         "dsmhost: no key: variable VZ_UNSET_VARIABLE is not set"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& arg : c.args)
            what += arg + " ";
        Result result = Host(c.args);
        EXPECT_EQ(result.status, c.status) << what;
        EXPECT_EQ(result.out, "") << what;
        EXPECT_EQ(OneLine(result.err), c.err) << what;
    }
}

TEST_F(Program, VersionAndHelp) {
    Result result = Host({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(OneLine(result.out), "dsmhost " VEVAZERIZIR_VERSION_STRING);
    Result help = Host({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find("usage: dsmhost"), 0u);
    EXPECT_EQ(Host({"--help"}).out, help.out);
    EXPECT_NE(help.out.find("\nexit codes:\n"), std::string::npos);
    for (const char* code : {"\n  0    done", "\n  1    a truncated", "\n  2    a user error",
                             "\n  141  the reader of standard output went away"})
        EXPECT_NE(help.out.find(code), std::string::npos) << code;
}

// "--" ends the options, "--name=value" gives a value, and "-" as the key file is standard
// input.
TEST_F(Program, OptionsEndValuesAndStandardInputKeys) {
    WriteFile("-x", "a file whose name looks like an option\n");
    const std::string keyFile = WriteFile("key.txt", "secret\n");
    Launch run;
    run.folder = dir.path().u8string();
    Result result = Host({"--key-file=" + keyFile, "encrypt", "--", "-x", "stream"}, run);
    ASSERT_EQ(result.status, 0) << result.err;
    run.input = "secret\n";
    result = Host({"--key-file", "-", "decrypt", "stream", "back"}, run);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(test::ReadFile(dir.path() / "back"), "a file whose name looks like an option\n");
    // The same key from standard input and from the file: the same check values.
    run.input = "secret\n";
    EXPECT_EQ(Host({"--key-file", "-", "info"}, run).out,
              Host({"--key-file", keyFile, "info"}).out);
}

// A reader that goes away ends dsmhost quietly, as it ends other programs.
TEST_F(Program, ClosedOutputPipeEndsQuietly) {
    host::SetEnv("VEVAZERIZIR_KEY", "secret");
    const std::string plain = WriteFile("plain", Bytes(1 << 20));
    const std::string stream = (dir.path() / "stream").u8string();
    ASSERT_EQ(Host({"encrypt", plain, stream}).status, 0);
    Launch run;
    run.closedOutput = true;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encrypt", plain}, std::vector<std::string>{"decrypt", stream},
          std::vector<std::string>{"info"}}) {
        Result result = Host(args, run);
        EXPECT_TRUE(EndedByClosedPipe(result))
            << args[0] << ": status " << result.status << ", signal " << result.signal;
        EXPECT_EQ(result.err, "") << args[0];
    }
}

// What info says of a trace value that the module ignores: the cause.
TEST_F(Program, InfoNamesWhyATraceValueIsIgnored) {
    const struct {
        const char* value;
        const char* cause;
    } cases[] = {
        {"3", "it must begin with 0x and a hex number, e.g. 0x1"},
        {"0x", "a hex number must follow the 0x, e.g. 0x1"},
        {"0x;1", "a hex number must follow the 0x, e.g. 0x1"},
        {"0x100000000", "its number is wider than 32 bits"},
        {"0x1ffffffff3", "its number is wider than 32 bits"},
    };
    for (const auto& c : cases) {
        host::SetEnv("VEVAZERIZIR_TRACE", c.value);
        Result result = Host({"info"});
        EXPECT_EQ(result.status, 0) << c.value;
        EXPECT_EQ(LineAfter(result.out, "trace: "),
                  std::string("not a trace value: VEVAZERIZIR_TRACE=") + c.value + " (" + c.cause +
                      "); the module ignores it, default engine, no log");
    }
    host::SetEnv("VEVAZERIZIR_TRACE", nullptr);
}

// The module that --module names is the one loaded, never a module of the same name beside the
// program (or, on Linux, in LD_LIBRARY_PATH): a relative name is taken from the current folder.
TEST_F(Program, LoadsTheModuleNamedAndNoOther) {
    // Beside a copy of dsmhost: a module whose description names another maker.
    const std::filesystem::path beside = dir.path() / "program", here = dir.path() / "current";
    std::filesystem::create_directories(beside);
    std::filesystem::create_directories(here);
    const std::filesystem::path host = beside / U8(kHost).filename();
    std::filesystem::copy_file(U8(kHost), host);
    std::string other = test::ReadFile(U8(kModule));
    const size_t maker = other.find("Korvane,VEVAZErizir.dsm");
    ASSERT_NE(maker, std::string::npos);
    other[maker] = 'X';
    std::ofstream(beside / "VEVAZErizir.dsm", std::ios::binary)
        .write(other.data(), static_cast<std::streamsize>(other.size()));
    std::filesystem::copy_file(U8(kModule), here / "VEVAZErizir.dsm");
    host::SetEnv("LD_LIBRARY_PATH", beside.u8string().c_str());
    const std::string separator(1, host::kPathSeparator);
    Launch run;
    run.folder = here.u8string();
    for (const std::string& name :
         {std::string("VEVAZErizir.dsm"), "." + separator + "VEVAZErizir.dsm"}) {
        for (bool fromVariable : {false, true}) {
            std::vector<std::string> args = {host.u8string()};
            if (fromVariable)
                host::SetEnv("VEVAZERIZIR_MODULE", name.c_str());
            else
                args.insert(args.end(), {"--module", name});
            args.push_back("info");
            Result result = RunProgram(args, run);
            host::SetEnv("VEVAZERIZIR_MODULE", nullptr);
            EXPECT_EQ(result.status, 0) << name << "\n" << result.err;
            EXPECT_EQ(LineAfter(result.out, "maker: "), "Korvane") << name;
            EXPECT_EQ(U8(LineAfter(result.out, "module: ")), here / "VEVAZErizir.dsm") << name;
        }
    }
    host::SetEnv("LD_LIBRARY_PATH", nullptr);
}

} // namespace
} // namespace program
