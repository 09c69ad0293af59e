#include "TraceSettings.h"

#include <cstdio>

#include "loader/HostOs.h"
#include "platform/LogFolders.h"
#include "trace/LogPath.h"
#include "trace/TraceFlags.h"

namespace {

constexpr bool NamesEveryEngine() {
    for (int i = 0; i < kCryptEngineCount; ++i) {
        int named = 0;
        for (const EngineText& text : kEngineTexts)
            named += text.engine == static_cast<CryptEngine>(i);
        if (named != 1)
            return false;
    }
    return sizeof kEngineTexts / sizeof kEngineTexts[0] == kCryptEngineCount;
}
static_assert(NamesEveryEngine(), "a name for each engine of crypt/Engines.h");

// The log bit without a folder to write in.
constexpr const char* kNoLogFolder =
    "the bit 0x1 asks for it, but no folder variable is set (KVL_LOG or TEMP)";
constexpr DWORD kInvalidName = 123; // ERROR_INVALID_NAME: a path that the system cannot take
constexpr DWORD kWriteProtect = 19; // ERROR_WRITE_PROTECT: a read-only medium

const char* RefusalText(TraceRefusal refusal) {
    switch (refusal) {
    case TraceRefusal::NoPrefix:
        return "it must begin with 0x and a hex number, e.g. 0x1";
    case TraceRefusal::NoNumber:
        return "a hex number must follow the 0x, e.g. 0x1";
    case TraceRefusal::TooWide:
        return "its number is wider than 32 bits";
    case TraceRefusal::None:
        break;
    }
    return "";
}

// Where the module writes its log, or why it writes none, with the calls that the module's
// platform makes.
void FindLog(Trace* trace) {
    const LogFileCalls calls = {ExpandEnvironmentStringsW, CreateFileW};
    LogPlace place;
    LogPathResult result = FindLogPlace(calls, static_cast<DWORD>(host::ProcessId()), &place);
    if (place.pattern >= 0) {
        // The folder as the variable gives it (a POSIX value's own bytes), or the pattern that
        // names a folder itself.
        std::wstring pattern = platform::kLogFolderPatterns[place.pattern];
        std::string name(pattern.begin(), pattern.end()); // ASCII
        if (name.size() > 2 && name.front() == '%' && name.back() == '%') {
            trace->logSource = name.substr(1, name.size() - 2);
            if (host::GetEnv(trace->logSource, &trace->logFolder) != host::Variable::Set)
                trace->logFolder.clear();
        } else {
            trace->logFolder = name;
        }
    }
    const std::string where = "the folder " + trace->logFolder +
                              (trace->logSource.empty() ? "" : " (" + trace->logSource + ")");
    switch (result) {
    case LogPathResult::NoFolder:
        trace->logProblem = kNoLogFolder;
        return;
    case LogPathResult::Unreadable:
        trace->logProblem = where + " is not a name that the system can take (it is not UTF-8)";
        return;
    case LogPathResult::TooLong:
        trace->logProblem = "the log's path in " + where + " would be longer than " +
                            std::to_string(kLogPathUnits - 1) + " characters";
        return;
    case LogPathResult::Made:
        break;
    }
    if (trace->logFolder.empty()) {
        // Windows: the last pattern taken as it stands, as %TEMP%\..., relative to the current
        // folder.
        trace->logProblem = kNoLogFolder;
        return;
    }
    HANDLE file = OpenLogAt(calls, place.path);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        trace->logWritten = true;
        return;
    }
    const DWORD error = GetLastError();
    if (error == kInvalidName)
        trace->logProblem = where + " is not a name that the system can take";
    else if (host::IsFile(trace->logFolder))
        trace->logProblem = where + " is a file, not a folder";
    else if (!host::IsFolder(trace->logFolder))
        trace->logProblem = where + " does not exist, and the module does not make it";
    else if (error == ERROR_ACCESS_DENIED || error == kWriteProtect)
        trace->logProblem = "the module may not write in " + where;
    else
        trace->logProblem =
            "the module cannot open its log in " + where + " (error " + std::to_string(error) + ")";
}

} // namespace

const EngineText& TextOf(CryptEngine engine) {
    for (const EngineText& text : kEngineTexts)
        if (text.engine == engine)
            return text;
    return kEngineTexts[0];
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

Trace ReadTrace() {
    Trace trace;
    host::Variable variable = host::GetEnv("VEVAZERIZIR_TRACE", &trace.text);
    if (variable == host::Variable::Unset)
        return trace;
    trace.set = true;
    std::wstring wide;
    uint32_t value = 0;
    TraceRefusal refusal = TraceRefusal::None;
    if (variable == host::Variable::NotText || !ToWide(trace.text, &wide))
        trace.refusal = "it is not Unicode text";
    else if (wide.size() >= kTraceValueUnits)
        trace.refusal = "it has " + std::to_string(kTraceValueUnits) + " characters or more";
    else if (!ScanTraceValue(wide.c_str(), &value, &refusal))
        trace.refusal = RefusalText(refusal);
    else
        trace.flags = value;
    trace.engine = EngineForFlags(trace.flags);
    if (trace.flags & VEVAZERIZIR_TRACE_LOG_FILE)
        FindLog(&trace);
    return trace;
}

CryptEngine RequireEncryption(const Options& options, const std::string& command) {
    const Trace trace = ReadTrace();
    if (RowOf(trace.engine).encrypts || options.allowUnencrypted)
        return trace.engine;
    throw UsageError{command + ": bit " + Hex(RowOf(trace.engine).traceBit) +
                     " of VEVAZERIZIR_TRACE selects the " + TextOf(trace.engine).name +
                     " engine, which does NOT encrypt; unset the bit (or the variable), or pass "
                     "--allow-unencrypted to use it all the same"};
}
