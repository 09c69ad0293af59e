// Helpers shared by the tests: the built module loaded by path as a host loads it, the process
// environment, temporary folders and the log file.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "VEVAZErizir.h"
#include "loader/DsmModule.h"
#include "loader/HostOs.h"
#include "support/EngineNames.h"
#include "support/Hex.h"
#include "support/KnownLines.h"

namespace test {

// The built module (or the file that VEVAZERIZIR_MODULE names), loaded by path as a host
// loads it; a failure to load fails the test. Each test process loads the module afresh, so
// its state is new.
struct Module : DsmModule {
    Module();
};

// An engine in a test's report: its name.
void PrintTo(const EngineInfo& engine, std::ostream* out);

// Sets (or with null removes) a variable of this process's environment.
void SetEnv(const char* name, const char* value);

// A new empty folder, removed with its content at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The log file of this process in `folder`.
std::filesystem::path LogPath(const std::filesystem::path& folder);
// The whole file, or "" when it does not exist.
std::string ReadFile(const std::filesystem::path& file);
// The lines of a log file without their CR LF; fails the test on a line without CR LF.
std::vector<std::string> LogLines(const std::filesystem::path& file);
// A log line split at its prefix "DD-MM-YYYY hh:mm:ss.mmm (T<thread>) ": the UTC date and time,
// the id of the thread that wrote it, and the message behind it.
struct LogLine {
    int day = 0, month = 0, year = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    unsigned long thread = 0;
    std::string text;
};
// The parts of `line`; none when it does not start with a whole prefix (every field its digits
// and in range).
std::optional<LogLine> SplitLogLine(const std::string& line);
// The messages of the lines (the text behind the prefix; a line without one is kept whole).
std::vector<std::string> LogMessages(const std::filesystem::path& file);
// True when some message of the log contains `text`.
bool LogHas(const std::filesystem::path& file, const std::string& text);
// `messages` without kNoKeyLengthLine, for tests of other behaviour.
std::vector<std::string> WithoutNoKeyLengthLine(std::vector<std::string> messages);

// Records of "Name = value" lines separated by blank lines, as in tests/vectors/*.txt.
using Record = std::vector<std::pair<std::string, std::string>>;
std::vector<Record> ReadVectors(const std::string& name);
std::string Field(const Record& record, const std::string& name);

// A record of engine_messages.txt: the message that `engine` makes of `plain` under `key`.
struct EngineVector {
    std::string engine, key;
    std::vector<unsigned char> plain, message;
};
// The records of `engine`, in the table's order.
std::vector<EngineVector> EngineVectors(const std::string& engine);
// The record for this engine, key and plain length; fails the test when there is none.
EngineVector FindVector(const std::string& engine, const std::string& key, size_t plainLength);

// A record of gcm_messages.txt: the GCM engine's message of `plain` with `nonce` under the key
// that `password` gives.
struct GcmVector {
    std::string password;
    std::vector<unsigned char> key, nonce, plain, message;
};
// The records, in the table's order: per password, the order in which a receiver takes them.
std::vector<GcmVector> GcmVectors();

} // namespace test
