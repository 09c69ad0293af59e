#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace test {

Module::Module() {
    const char* path = std::getenv("VEVAZERIZIR_MODULE");
    std::string error;
    if (!Load(path ? path : VEVAZERIZIR_MODULE_PATH, &error))
        ADD_FAILURE() << error;
}

void PrintTo(const EngineInfo& engine, std::ostream* out) {
    *out << engine.name;
}

void SetEnv(const char* name, const char* value) {
    host::SetEnv(name, value);
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("vevazerizir-test-" + std::to_string(host::ProcessId()) + "-" +
                        std::to_string(counter++));
        if (std::filesystem::create_directory(path_))
            break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path LogPath(const std::filesystem::path& folder) {
    return folder / ("VEVAZErizir_" + std::to_string(host::ProcessId()) + ".log");
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> LogLines(const std::filesystem::path& file) {
    std::string text = ReadFile(file);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "log line without CR LF: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::optional<LogLine> SplitLogLine(const std::string& line) {
    const std::pair<size_t, char> separators[] = {{2, '-'},  {5, '-'},  {10, ' '},
                                                  {13, ':'}, {16, ':'}, {19, '.'},
                                                  {23, ' '}, {24, '('}, {25, 'T'}};
    for (const auto& [at, c] : separators)
        if (line.size() <= at || line[at] != c)
            return std::nullopt;
    // The number in the `count` digits at `at` (at most ten); none when one is not a digit.
    auto digits = [&line](size_t at, size_t count) -> std::optional<unsigned long long> {
        if (count == 0 || count > 10 || line.size() < at + count)
            return std::nullopt;
        unsigned long long value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(line[i])))
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(line[i] - '0');
        }
        return value;
    };
    LogLine parts;
    const struct {
        size_t at, count;
        unsigned low, high;
        int* value;
    } fields[] = {{0, 2, 1, 31, &parts.day},          {3, 2, 1, 12, &parts.month},
                  {6, 4, 2000, 9999, &parts.year},    {11, 2, 0, 23, &parts.hour},
                  {14, 2, 0, 59, &parts.minute},      {17, 2, 0, 60, &parts.second},
                  {20, 3, 0, 999, &parts.millisecond}};
    for (const auto& field : fields) {
        std::optional<unsigned long long> value = digits(field.at, field.count);
        if (!value || *value < field.low || *value > field.high)
            return std::nullopt;
        *field.value = static_cast<int>(*value);
    }
    constexpr size_t kThread = 26; // where the thread id begins
    size_t close = line.find(") ", kThread);
    std::optional<unsigned long long> thread =
        close == std::string::npos ? std::nullopt : digits(kThread, close - kThread);
    if (!thread || *thread > 0xFFFFFFFFull) // a 32-bit id
        return std::nullopt;
    parts.thread = static_cast<unsigned long>(*thread);
    parts.text = line.substr(close + 2);
    return parts;
}

std::vector<std::string> LogMessages(const std::filesystem::path& file) {
    std::vector<std::string> messages;
    for (const std::string& line : LogLines(file)) {
        std::optional<LogLine> parts = SplitLogLine(line);
        messages.push_back(parts ? parts->text : line);
    }
    return messages;
}

bool LogHas(const std::filesystem::path& file, const std::string& text) {
    for (const std::string& message : LogMessages(file))
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> WithoutNoKeyLengthLine(std::vector<std::string> messages) {
    messages.erase(std::remove(messages.begin(), messages.end(), kNoKeyLengthLine), messages.end());
    return messages;
}

std::vector<Record> ReadVectors(const std::string& name) {
    const char* folder = std::getenv("VEVAZERIZIR_VECTORS");
    std::ifstream in(std::filesystem::path(folder ? folder : VEVAZERIZIR_VECTORS_PATH) / name);
    if (!in)
        ADD_FAILURE() << "cannot read vectors " << name;
    std::vector<Record> records(1);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            if (!records.back().empty())
                records.emplace_back();
            continue;
        }
        if (line[0] == '#')
            continue;
        size_t eq = line.find(" =");
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 2);
        if (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        records.back().emplace_back(line.substr(0, eq), value);
    }
    if (records.back().empty())
        records.pop_back();
    return records;
}

std::string Field(const Record& record, const std::string& name) {
    for (const auto& field : record)
        if (field.first == name)
            return field.second;
    ADD_FAILURE() << "record without " << name;
    return "";
}

std::vector<EngineVector> EngineVectors(const std::string& engine) {
    std::vector<EngineVector> out;
    for (const Record& r : ReadVectors("engine_messages.txt"))
        if (Field(r, "Engine") == engine)
            out.push_back({engine, Field(r, "Key"), FromHex(Field(r, "Plain")),
                           FromHex(Field(r, "Message"))});
    return out;
}

EngineVector FindVector(const std::string& engine, const std::string& key, size_t plainLength) {
    for (EngineVector& v : EngineVectors(engine))
        if (v.key == key && v.plain.size() == plainLength)
            return v;
    ADD_FAILURE() << "no vector " << engine << " " << key << " " << plainLength;
    return {};
}

std::vector<GcmVector> GcmVectors() {
    std::vector<GcmVector> out;
    for (const Record& r : ReadVectors("gcm_messages.txt")) {
        std::vector<unsigned char> password = FromHex(Field(r, "Password"));
        out.push_back({std::string(password.begin(), password.end()), FromHex(Field(r, "Key")),
                       FromHex(Field(r, "Nonce")), FromHex(Field(r, "Plain")),
                       FromHex(Field(r, "Message"))});
    }
    return out;
}

} // namespace test
