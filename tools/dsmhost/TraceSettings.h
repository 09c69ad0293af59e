// What VEVAZERIZIR_TRACE makes the module do in this environment, found with the module's own
// code: the value as its scanner reads it, the engine of new objects, and whether and where the
// log is written (trace/LogPath.h, with the same system calls). info shows it; the commands that
// carry data refuse an engine that does not encrypt unless the user chose it.
#pragma once

#include <cstdint>
#include <string>

#include "Host.h"
#include "crypt/Engines.h"

// dsmhost's words for an engine of the module's table: its name, and for an engine with a key
// check value the JSON key of it (null: none; the pass-through engine encrypts nothing, and
// the GCM engine's messages differ each time, its nonce being new).
struct EngineText {
    CryptEngine engine;
    const char* name;
    const char* check;
};
// In the order in which info gives the check values.
inline constexpr EngineText kEngineTexts[] = {
    {CryptEngine::CNGWinCrypt, "CNG", "cng"},
    {CryptEngine::WinCrypt, "CryptoAPI", "cryptoapi"},
    {CryptEngine::CNGGcmCrypt, "GCM", nullptr},
    {CryptEngine::NoCrypt, "pass-through", nullptr},
};
const EngineText& TextOf(CryptEngine engine);

struct Trace {
    bool set = false;
    std::string text;    // the value
    std::string refusal; // why the module ignores it; empty when it reads it
    uint32_t flags = 0;  // what the module uses
    CryptEngine engine = EngineForFlags(0);
    // The log, when the flags ask for it: the folder that the module takes and the variable
    // that named it, and whether the module writes there; otherwise why it does not.
    std::string logFolder, logSource;
    bool logWritten = false;
    std::string logProblem;
};

// VEVAZERIZIR_TRACE and the log's folder as the module reads them in a new process. With the
// log bit, the log file is opened as the module opens it, and closed again: the module of this
// process makes the same file at its first log call.
Trace ReadTrace();

std::string Hex(uint32_t value);

// The engine that the trace settings choose; refuses `command` (exit 2, with the reason) when
// it does not encrypt, unless the user passed --allow-unencrypted.
CryptEngine RequireEncryption(const Options& options, const std::string& command);
