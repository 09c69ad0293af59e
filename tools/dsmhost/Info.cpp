// info: what the module says of itself, what VEVAZERIZIR_TRACE makes it do (engine and log, read
// with the module's own scanner), and a short check value of the key for each CBC engine, so
// that two machines' settings can be compared without showing the password.
//
// With --json the same facts are one flat JSON object with these keys, always all of them:
//   module, name, version, date, maker, file   strings
//   streaming          true or false
//   trace              the variable's text, or null when it is not set
//   trace_accepted     true when the module reads the value as a number
//   trace_flags        the number the module uses (0 when the value is not accepted)
//   engine             "CNG", "CryptoAPI", "GCM" or "pass-through"
//   encrypts           false for the pass-through engine
//   log                true when the module writes its log: its file opens as the module
//                      opens it
//   log_folder         the folder the module takes for the log, or null (no log asked for, or
//                      no folder variable set); "log" is false when the module cannot write
//                      there (the text form says why)
//   log_file           the log's name pattern, "VEVAZErizir_<process id>.log"
//   authenticates      true for the GCM engine, which refuses changed, cut, replayed and
//                      foreign messages
//   key_set            true when a non-empty password was given
//   key_charset        how the password became bytes, or null
//   key_check_cng, key_check_cryptoapi   check values, or null without a key
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "Host.h"
#include "TraceSettings.h"
#include "loader/HostOs.h"

namespace {

const char kLogFile[] = "VEVAZErizir_<process id>.log";

std::string TraceLines(const Trace& trace) {
    std::string text;
    if (!trace.set)
        text = "trace: VEVAZERIZIR_TRACE not set: default engine, no log\n";
    else if (!trace.refusal.empty())
        text = "trace: not a trace value: VEVAZERIZIR_TRACE=" + trace.text + " (" + trace.refusal +
               "); the module ignores it, default engine, no log\n";
    else
        text = "trace: VEVAZERIZIR_TRACE=" + trace.text + ", read as " + Hex(trace.flags) + "\n";
    const EngineText& engine = TextOf(trace.engine);
    const EngineRow& row = RowOf(trace.engine);
    const uint32_t bit = row.traceBit;
    text += std::string("engine: ") + engine.name;
    if (bit) {
        // The bits of the engines that this one wins over.
        std::string over;
        for (int i = static_cast<int>(trace.engine) + 1; i < kCryptEngineCount; ++i)
            if (trace.flags & kEngineRows[i].traceBit)
                over += (over.empty() ? "" : " and ") + Hex(kEngineRows[i].traceBit);
        text += " (bit " + Hex(bit) + (over.empty() ? "" : ", which wins over " + over) + ")";
    }
    text += row.authenticates ? ", AES-256-GCM, messages authenticated\n"
            : row.encrypts    ? ", AES-256\n"
                              : "\n";
    if (!row.encrypts)
        text += "WARNING: messages are NOT encrypted: bit " + Hex(bit) +
                " of VEVAZERIZIR_TRACE selects the " + engine.name +
                " engine, which sends the plain bytes; unset the bit (or the variable) so that "
                "the module encrypts\n";
    if (!(trace.flags & VEVAZERIZIR_TRACE_LOG_FILE))
        text += "log: off\n";
    else if (!trace.logWritten)
        text += "log: none: " + trace.logProblem + "\n";
    else
        text += std::string("log: on") +
                (trace.flags & VEVAZERIZIR_TRACE_VERBOSE ? ", verbose" : "") + ", in " +
                trace.logFolder + (trace.logSource.empty() ? "" : " (" + trace.logSource + ")") +
                ", file " + kLogFile + " per host process\n";
    return text;
}

// A JSON string; bytes that are not UTF-8 (a POSIX path or variable) go as Latin-1 characters.
std::string Json(const std::string& text) {
    bool utf8 = IsUtf8(text);
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || (byte >= 0x80 && !utf8)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The first three ciphertext bytes of sixteen zero bytes under the key.
std::string CheckValue(const DsmModule& module, CryptEngine engine) {
    host::SetEnv("VEVAZERIZIR_TRACE", Hex(RowOf(engine).traceBit).c_str());
    module.InitLogFlags(); // the next object takes its engine from the new value
    std::unique_ptr<DsmPlugin> object = module.NewPlugin();
    if (!object) // an engine that can't start makes no object, and the log says why
        return "unavailable (the engine failed to start; see the trace log)";
    unsigned char zeros[16] = {};
    int size = 0;
    unsigned char* message = object->TransformBuffer(zeros, sizeof zeros, &size);
    const int skip = RowOf(engine).tag ? kTagSize : 0; // the tag before the ciphertext
    if (!message || size < skip + 3)
        return "unavailable";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = skip; i < skip + 3; ++i) {
        hex += digits[message[i] >> 4];
        hex += digits[message[i] & 15];
    }
    return hex;
}

} // namespace

int RunInfo(const DsmModule& module, const Options& options) {
    const Trace trace = ReadTrace();
    const EngineText& chosen = TextOf(trace.engine);
    static const char* const fields[] = {"name", "version", "date", "maker", "file"};
    std::istringstream parts(module.Description());
    std::string part, text = "module: " + options.module + "\n";
    std::string json = "{\"module\": " + Json(options.module);
    for (const char* field : fields) {
        std::getline(parts, part, ',');
        text += std::string(field) + ": " + part + "\n";
        json += std::string(", \"") + field + "\": " + Json(part);
    }
    bool streaming = module.SupportsPluginStreaming();
    text += std::string("streaming: ") + (streaming ? "yes" : "no") + "\n" + TraceLines(trace);
    json += std::string(", \"streaming\": ") + (streaming ? "true" : "false") +
            ", \"trace\": " + (trace.set ? Json(trace.text) : "null") +
            ", \"trace_accepted\": " + (trace.set && trace.refusal.empty() ? "true" : "false") +
            ", \"trace_flags\": " + std::to_string(trace.flags) + ", \"engine\": \"" + chosen.name +
            "\", \"encrypts\": " + (RowOf(trace.engine).encrypts ? "true" : "false") +
            ", \"log\": " + (trace.logWritten ? "true" : "false") +
            ", \"log_folder\": " + (trace.logFolder.empty() ? "null" : Json(trace.logFolder)) +
            ", \"log_file\": " + Json(kLogFile) +
            ", \"authenticates\": " + (RowOf(trace.engine).authenticates ? "true" : "false") +
            ", \"key_set\": " + (options.haveKey ? "true" : "false");
    if (!options.haveKey) {
        text += "key: not set (" +
                (options.noKey.empty() ? "use --key-file, --key-env or VEVAZERIZIR_KEY"
                                       : options.noKey) +
                ")\n";
        json += ", \"key_charset\": null";
        for (const EngineText& text : kEngineTexts)
            if (text.check)
                json += std::string(", \"key_check_") + text.check + "\": null";
        json += "}\n";
        host::WriteText(stdout, options.json ? json : text);
        return 0;
    }
    SetKey(module, options.key);
    text += "key: set (" + options.keyCharset + ")\n";
    json += ", \"key_charset\": " + Json(options.keyCharset);
    std::string traceBefore;
    bool saved = host::GetEnv("VEVAZERIZIR_TRACE", &traceBefore) == host::Variable::Set;
    for (const EngineText& engine : kEngineTexts) {
        if (!engine.check)
            continue;
        std::string value = CheckValue(module, engine.engine);
        text += std::string("key check value, ") + engine.name + " engine: " + value + "\n";
        json += std::string(", \"key_check_") + engine.check + "\": " + Json(value);
    }
    host::SetEnv("VEVAZERIZIR_TRACE", saved ? traceBefore.c_str() : nullptr);
    module.InitLogFlags();
    host::WriteText(stdout, options.json ? json + "}\n" : text);
    return 0;
}
