// What dsmhost tells an administrator: the trace value as the module reads it (engine, log and
// the warning when messages go unencrypted), an empty password as no key, and the cause of a
// module that does not load.
#include <algorithm>

#include "Program.h"
#include "loader/HostOs.h"

namespace program {
namespace {

struct TraceCase {
    const char* value; // null: not set
    const char* trace; // the rest of the "trace: " line
    const char* engine;
    bool encrypts;
    const char* log; // the "log: " line, with FOLDER for the log folder
    const char* json;
};
const char kIgnored[] = " (it must begin with 0x and a hex number, e.g. 0x1); the module ignores "
                        "it, default engine, no log";
const char kMissing[] = "none: the folder FOLDER (KVL_LOG) does not exist, and the module does not "
                        "make it";
const char kOn[] = "on, in FOLDER (KVL_LOG), file VEVAZErizir_<process id>.log per host process";
const TraceCase kTraceCases[] = {
    {nullptr, "VEVAZERIZIR_TRACE not set: default engine, no log", "CNG, AES-256", true, "off",
     "\"trace\": null, \"trace_accepted\": false, \"trace_flags\": 0, \"engine\": \"CNG\""},
    {"0x1", "VEVAZERIZIR_TRACE=0x1, read as 0x1", "CNG, AES-256", true, kOn,
     "\"trace_accepted\": true, \"trace_flags\": 1, \"engine\": \"CNG\", \"encrypts\": true, "
     "\"log\": true, \"log_folder\": FOLDER"},
    // The module does not fall back to TEMP when KVL_LOG names no folder.
    {"0x3", "VEVAZERIZIR_TRACE=0x3, read as 0x3", "CNG, AES-256", true, kMissing,
     "\"trace_flags\": 3, \"engine\": \"CNG\", \"encrypts\": true, \"log\": false, "
     "\"log_folder\": FOLDER"},
    {"0x10", "VEVAZERIZIR_TRACE=0x10, read as 0x10", "pass-through (bit 0x10)", false, "off",
     "\"trace_flags\": 16, \"engine\": \"pass-through\", \"encrypts\": false, \"log\": false, "
     "\"log_folder\": null"},
    {"0x20", "VEVAZERIZIR_TRACE=0x20, read as 0x20", "CryptoAPI (bit 0x20), AES-256", true, "off",
     "\"trace_flags\": 32, \"engine\": \"CryptoAPI\", \"encrypts\": true"},
    {"0x30", "VEVAZERIZIR_TRACE=0x30, read as 0x30",
     "pass-through (bit 0x10, which wins over 0x20)", false, "off",
     "\"trace_flags\": 48, \"engine\": \"pass-through\", \"encrypts\": false"},
    {"0x40", "VEVAZERIZIR_TRACE=0x40, read as 0x40",
     "GCM (bit 0x40), AES-256-GCM, messages authenticated", true, "off",
     "\"trace_flags\": 64, \"engine\": \"GCM\", \"encrypts\": true, \"log\": false, "
     "\"log_folder\": null, \"log_file\": \"VEVAZErizir_<process id>.log\", \"authenticates\": "
     "true"},
    {"0x60", "VEVAZERIZIR_TRACE=0x60, read as 0x60",
     "CryptoAPI (bit 0x20, which wins over 0x40), AES-256", true, "off",
     "\"engine\": \"CryptoAPI\", \"encrypts\": true"},
    {"0x70", "VEVAZERIZIR_TRACE=0x70, read as 0x70",
     "pass-through (bit 0x10, which wins over 0x20 and 0x40)", false, "off",
     "\"engine\": \"pass-through\", \"encrypts\": false"},
    {"3", "not a trace value: VEVAZERIZIR_TRACE=3", "CNG, AES-256", true, "off",
     "\"trace\": \"3\", \"trace_accepted\": false, \"trace_flags\": 0, \"engine\": \"CNG\""},
    // scanf's %x stops at the first character that is not hex: 0x13 is log, verbose and
    // pass-through.
    {"0x13;x", "VEVAZERIZIR_TRACE=0x13;x, read as 0x13", "pass-through (bit 0x10)", false,
     "on, verbose, in FOLDER (KVL_LOG), file VEVAZErizir_<process id>.log per host process",
     "\"trace\": \"0x13;x\", \"trace_accepted\": true, \"trace_flags\": 19, \"engine\": "
     "\"pass-through\", \"encrypts\": false, \"log\": true"},
    {"garbage", "not a trace value: VEVAZERIZIR_TRACE=garbage", "CNG, AES-256", true, "off",
     "\"trace_accepted\": false, \"trace_flags\": 0, \"engine\": \"CNG\", \"encrypts\": true, "
     "\"log\": false"},
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A JSON string of a path (backslashes escaped).
std::string JsonString(const std::string& text) {
    return "\"" + Replace(text, "\\", "\\\\") + "\"";
}

TEST_F(Program, InfoShowsWhatTheTraceValueDoes) {
    const std::string folder = dir.path().u8string(), missing = folder + "-missing";
    for (const TraceCase& c : kTraceCases) {
        host::SetEnv("VEVAZERIZIR_TRACE", c.value);
        host::SetEnv("KVL_LOG", c.log == kMissing ? missing.c_str() : folder.c_str());
        std::string what = c.value ? c.value : "(not set)";
        Result result = Info({});
        std::string context = what + "\n" + result.out + result.err;
        ASSERT_EQ(result.status, 0) << context;
        std::string trace = c.trace;
        if (trace.compare(0, 18, "not a trace value:") == 0)
            trace += kIgnored;
        EXPECT_EQ(LineAfter(result.out, "trace: "), trace) << context;
        EXPECT_EQ(LineAfter(result.out, "engine: "), c.engine) << context;
        EXPECT_EQ(LineAfter(result.out, "log: "),
                  Replace(c.log, "FOLDER", c.log == kMissing ? missing : folder))
            << context;
        std::string warning = LineAfter(result.out, "WARNING: messages are NOT encrypted: ");
        if (c.encrypts)
            EXPECT_EQ(warning, "(missing)") << context;
        else
            EXPECT_NE(warning.find("unset the bit"), std::string::npos) << context;

        result = Info({"--json"});
        context = what + "\n" + result.out + result.err;
        ASSERT_EQ(result.status, 0) << context;
        std::string json = OneLine(result.out);
        EXPECT_EQ(json.front(), '{') << context;
        EXPECT_EQ(json.back(), '}') << context;
        EXPECT_NE(
            json.find(Replace(c.json, "FOLDER", JsonString(c.log == kMissing ? missing : folder))),
            std::string::npos)
            << context;
        EXPECT_NE(json.find("\"key_set\": false"), std::string::npos) << context;
    }
    host::SetEnv("VEVAZERIZIR_TRACE", nullptr);
    host::SetEnv("KVL_LOG", nullptr);
}

// An empty password would be padded to sixteen zero bytes: dsmhost treats it as no key.
TEST_F(Program, EmptyPasswordIsNoKey) {
    struct Case {
        const char* what;
        const char* file;     // key file content, or null
        const char* variable; // the name of a variable set to "", or null
    };
    const Case cases[] = {
        {"empty key file", "", nullptr},
        {"empty first line", "\nsecret\n", nullptr},
        {"byte-order mark and CR LF only", "\xEF\xBB\xBF\r\nsecret", nullptr},
        {"UTF-16 byte-order mark only", "\xFF\xFE", nullptr},
        {"empty VEVAZERIZIR_KEY", nullptr, "VEVAZERIZIR_KEY"},
        {"empty --key-env variable", nullptr, "VEVAZERIZIR_KEY_OTHER"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options;
        std::string cause;
        if (c.file) {
            std::string file = WriteFile("key.txt", c.file);
            options = {"--key-file", file};
            cause = "the first line of key file " + file + " is empty";
        } else {
            host::SetEnv(c.variable, "");
            if (std::string(c.variable) != "VEVAZERIZIR_KEY")
                options = {"--key-env", c.variable};
            cause = std::string("variable ") + c.variable + " is empty";
        }
        Result result = Info(options);
        std::string context = std::string(c.what) + "\n" + result.out + result.err;
        EXPECT_EQ(result.status, 0) << context;
        EXPECT_EQ(LineAfter(result.out, "key: not set (").find(cause), 0u) << context;
        EXPECT_EQ(result.out.find("key check value"), std::string::npos) << context;

        std::vector<std::string> args = {kHost, "--module", kModule};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("encrypt");
        result = RunProgram(args);
        context = std::string(c.what) + "\n" + result.out + result.err;
        EXPECT_EQ(result.status, 2) << context;
        EXPECT_EQ(result.out, "") << context;
        EXPECT_EQ(OneLine(result.err).find("dsmhost: no key: " + cause), 0u) << context;
        if (c.variable)
            host::SetEnv(c.variable, nullptr);
    }
    // An empty argument is refused rather than taken as no option, which would use the variable.
    host::SetEnv("VEVAZERIZIR_KEY", "secret");
    for (const char* option : {"--key-file", "--key-env"}) {
        Result result = Info({option, ""});
        EXPECT_EQ(result.status, 2) << option << "\n" << result.out;
        EXPECT_EQ(OneLine(result.err),
                  std::string("dsmhost: ") + option + " needs a value (see dsmhost --help)");
    }
    host::SetEnv("VEVAZERIZIR_KEY", nullptr);
}

// A module of this platform with the header of a 32-bit x86 one: ELF class and machine, or
// the PE machine and optional header magic.
std::string ForeignModule() {
    std::string bytes = test::ReadFile(U8(kModule));
    if (bytes.compare(0, 4,
                      "\x7F"
                      "ELF") == 0) {
        bytes[4] = 1; // ELFCLASS32
        bytes[18] = 3;
        bytes[19] = 0; // EM_386
        return bytes;
    }
    EXPECT_EQ(bytes.compare(0, 2, "MZ"), 0);
    size_t pe = static_cast<unsigned char>(bytes[60]) | static_cast<unsigned char>(bytes[61]) << 8;
    EXPECT_EQ(bytes.compare(pe, 4, std::string("PE\0\0", 4)), 0);
    bytes[pe + 4] = '\x4C';
    bytes[pe + 5] = '\x01'; // IMAGE_FILE_MACHINE_I386
    bytes[pe + 24] = '\x0B';
    bytes[pe + 25] = '\x01'; // PE32
    return bytes;
}

// Where the module writes no log, info says so, and why, as the module's own checks find it:
// the module writes nothing there either.
TEST_F(Program, InfoSaysWhyTheModuleWritesNoLog) {
    const std::string file = WriteFile("a-file", "not a folder\n");
    const std::string sep(1, host::kPathSeparator);
    const std::string deep = dir.path().u8string() + sep + std::string(250, 'a');
    struct Case {
        const char* what;
        std::string folder, line;
    };
    const Case cases[] = {
        {"a file", file, "the folder " + file + " (KVL_LOG) is a file, not a folder"},
        {"too long", deep,
         "the log's path in the folder " + deep +
             " (KVL_LOG) would be longer than 259 "
             "characters"},
        {"not writable", UnwritableFolder(),
         "the module may not write in the folder " + UnwritableFolder() + " (KVL_LOG)"},
    };
    host::SetEnv("VEVAZERIZIR_TRACE", "0x3");
    for (const Case& c : cases) {
        host::SetEnv("KVL_LOG", c.folder.c_str());
        Result result = Info({});
        EXPECT_EQ(result.status, 0) << c.what;
        EXPECT_EQ(LineAfter(result.out, "log: "), "none: " + c.line) << c.what;
        result = Info({"--json"});
        EXPECT_NE(result.out.find("\"log\": false"), std::string::npos) << c.what;
    }
    host::SetEnv("KVL_LOG", nullptr);
    host::SetEnv("VEVAZERIZIR_TRACE", nullptr);
}

TEST_F(Program, FailedLoadNamesTheCause) {
    const bool elf = test::ReadFile(U8(kModule))
                         .compare(0, 4,
                                  "\x7F"
                                  "ELF") == 0;
    const std::string format = elf ? "ELF" : "PE";
    struct Case {
        std::string what, path, cause;
    };
    const Case cases[] = {
        {"missing", (dir.path() / "none.dsm").u8string(), "no such file"},
        {"folder", dir.path().u8string(), "it is a folder, not a module file"},
        {"text file", WriteFile("notes.dsm", "not a module\r\n"),
         "the file is not a module (neither an ELF nor a PE image)"},
        {"32-bit x86 module", WriteFile("x86.dsm", ForeignModule()),
         "it is a module of another platform: 32-bit " + format + " x86, this host is 64-bit " +
             format + " x86-64"},
    };
    for (const Case& c : cases) {
        Result result = RunProgram({kHost, "--module", c.path, "info"});
        EXPECT_EQ(result.status, 2) << c.what;
        EXPECT_EQ(result.out, "") << c.what;
        EXPECT_EQ(OneLine(result.err), "dsmhost: cannot load module " + c.path + ": " + c.cause)
            << c.what;
    }
}

// A module cut short is named before the system's loader maps it (on Linux such a file ends the
// process with SIGBUS inside dlopen).
TEST_F(Program, ModuleCutShortIsNamed) {
    const std::string whole = test::ReadFile(U8(kModule));
    for (size_t length : {10, 100, 1000, 5000, 20000, 60000}) {
        // Behind an ELF module's last segment lie its section headers (about 2 KiB), which no
        // loader needs: a cut there leaves the module whole.
        if (length + 4096 > whole.size())
            continue;
        const std::string path =
            WriteFile("cut-" + std::to_string(length) + ".dsm", whole.substr(0, length));
        Result result = RunProgram({kHost, "--module", path, "info"});
        EXPECT_EQ(result.status, 2) << length << ": signal " << result.signal;
        EXPECT_EQ(result.out, "") << length;
        const std::string line = OneLine(result.err),
                          start = "dsmhost: cannot load module " + path +
                                  ": the file is cut short: it "
                                  "has " +
                                  std::to_string(length) + " bytes of the ";
        EXPECT_EQ(line.substr(0, start.size()), start) << length;
        const std::string end = " that its headers announce";
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end) << length;
    }
}

} // namespace
} // namespace program
