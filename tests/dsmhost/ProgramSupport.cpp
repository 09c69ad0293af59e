/*
 * Supplies the dsmhost program tests with expected key check values and compares them with what
 * the program prints. A test gets a record from key_checks.txt through FindKeyCheck, runs the info
 * command through Info, and hands both to ExpectCheckValues, which picks the output apart with
 * OneLine and LineAfter. The child process inherits this process's environment, so SetUp has to
 * come before a test sets variables of its own.
 */
#include <algorithm>
#include <fstream>

#include "Program.h"
#include "loader/HostOs.h"

namespace program {

const std::string kHost = DSMHOST_PATH, kModule = VEVAZERIZIR_MODULE_PATH;

KeyCheck FindKeyCheck(const std::string& text, const std::string& charset) {
    for (const test::Record& r : test::ReadVectors("key_checks.txt"))
        if (test::Field(r, "Text") == text && test::Field(r, "Charset") == charset) {
            KeyCheck check;
            check.text = text;
            check.charset = charset;
            // The presence of the field marks a refusal; its value is not looked at.
            check.refused = std::any_of(r.begin(), r.end(),
                                        [](const auto& field) { return field.first == "Refused"; });
            if (!check.refused) {
                check.bytes = test::Field(r, "Bytes");
                check.cng = test::Field(r, "CNG");
                check.cryptoApi = test::Field(r, "CryptoAPI");
            }
            return check;
        }
    // ADD_FAILURE does not end the test, so the caller still needs a record to go on with.
    ADD_FAILURE() << "key_checks.txt has no record for " << text << " in " << charset;
    KeyCheck none;
    none.refused = true;
    return none;
}

// Unlike FindKeyCheck, a missing record is no failure here, so a test can ask first and skip.
bool HasKeyCheck(const std::string& text, const std::string& charset) {
    for (const test::Record& r : test::ReadVectors("key_checks.txt"))
        if (test::Field(r, "Text") == text && test::Field(r, "Charset") == charset)
            return true;
    return false;
}

std::string OneLine(const std::string& text) {
    std::string line = text;
    // LF goes before CR, since the CR of "text\r\n" is last only once the LF is gone.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "more than one line: " << text;
    // An unchanged size means that nothing was stripped, which also fails empty text.
    EXPECT_NE(line.size(), text.size()) << "no line end: " << text;
    return line;
}

std::string LineAfter(const std::string& text, const std::string& start) {
    for (size_t at = 0; at < text.size();) {
        // A last line without LF gives npos, which min turns into the end of the text. For
        // "module: x\n" and the start "module: ", end is 9 and the result is the one character at
        // 8.
        size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, start.size(), start) == 0)
            return text.substr(at + start.size(), end - at - start.size());
        at = end + 1;
    }
    return "(missing)";
}

void Program::SetUp() {
    for (const char* name : {"VEVAZERIZIR_KEY", "VEVAZERIZIR_MODULE", "VEVAZERIZIR_TRACE"})
        host::SetEnv(name, nullptr);
}

Result Program::Info(const std::vector<std::string>& options) {
    std::vector<std::string> args = {kHost, "--module", kModule};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("info");
    return RunProgram(args);
}

void Program::ExpectCheckValues(const Result& result, const KeyCheck& record,
                                const std::string& what) {
    std::string context = what + ", " + record.charset + "\n" + result.out + result.err;
    if (record.refused) {
        EXPECT_EQ(result.status, 2) << context;
        EXPECT_EQ(result.out, "") << context;
        EXPECT_NE(OneLine(result.err).find(" cannot hold; --key-utf8 passes it as UTF-8"),
                  std::string::npos)
            << context;
        // A refused record has no check values to compare.
        return;
    }
    EXPECT_EQ(result.status, 0) << context;
    EXPECT_EQ(LineAfter(result.out, "key check value, CNG engine: "), record.cng) << context;
    EXPECT_EQ(LineAfter(result.out, "key check value, CryptoAPI engine: "), record.cryptoApi)
        << context;
}

std::string Program::WriteFile(const std::string& name, const std::string& bytes) const {
    // An absolute `name` replaces the temporary folder under the path operator, so callers may
    // pass full paths too.
    std::filesystem::path path = dir.path() / U8(name);
    // Binary mode keeps CR LF and UTF-16 bytes as given.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.u8string();
}

} // namespace program
