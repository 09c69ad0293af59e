// info: what the module says of itself, and a short check value of the key for each engine,
// so that two machines' settings can be compared without showing the password.
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "Host.h"
#include "loader/HostOs.h"
#include "loader/TraceValues.h"

namespace {

struct Engine {
    const char* name;
    uint32_t trace; // the trace bits that select it
    int skip;       // tag bytes before the ciphertext
};
const Engine kEngines[] = {{"CNG", 0, 2}, {"CryptoAPI", host::kTraceWinCrypt, 0}};

// The first three ciphertext bytes of sixteen zero bytes under the key.
std::string CheckValue(const DsmModule& module, const Engine& engine) {
    char trace[16];
    std::snprintf(trace, sizeof trace, "0x%x", static_cast<unsigned>(engine.trace));
    host::SetEnv("VEVAZERIZIR_TRACE", trace);
    module.InitLogFlags(); // the next object takes its engine from the new value
    std::unique_ptr<DsmPlugin> object = module.NewPlugin();
    if (!object) // an engine that can't start makes no object, and the log says why
        return "unavailable (the engine failed to start; see the trace log)";
    unsigned char zeros[16] = {};
    int size = 0;
    unsigned char* message = object->TransformBuffer(zeros, sizeof zeros, &size);
    if (!message || size < engine.skip + 3)
        return "unavailable";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = engine.skip; i < engine.skip + 3; ++i) {
        hex += digits[message[i] >> 4];
        hex += digits[message[i] & 15];
    }
    return hex;
}

} // namespace

int RunInfo(const DsmModule& module, const Options& options) {
    std::string description = module.Description();
    static const char* const fields[] = {"name", "version", "date", "maker", "file"};
    std::istringstream parts(description);
    std::string part, text = "module: " + options.module + "\n";
    for (const char* field : fields) {
        std::getline(parts, part, ',');
        text += std::string(field) + ": " + part + "\n";
    }
    text += std::string("streaming: ") + (module.SupportsPluginStreaming() ? "yes" : "no") + "\n";
    if (!options.haveKey) {
        host::WriteText(stdout,
                        text + "key: not set (use --key-file, --key-env or VEVAZERIZIR_KEY)\n");
        return 0;
    }
    SetKey(module, options.key);
    text += "key: set (" + options.keyCharset + ")\n";
    std::string original;
    bool saved = host::GetEnv("VEVAZERIZIR_TRACE", &original) == host::Variable::Set;
    for (const Engine& engine : kEngines)
        text += std::string("key check value, ") + engine.name +
                " engine: " + CheckValue(module, engine) + "\n";
    host::SetEnv("VEVAZERIZIR_TRACE", saved ? original.c_str() : nullptr);
    module.InitLogFlags();
    host::WriteText(stdout, text);
    return 0;
}
