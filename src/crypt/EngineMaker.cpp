#include "crypt/EngineMaker.h"

#include "crypt/CNGGcmCrypt.h"
#include "crypt/CNGWinCrypt.h"
#include "crypt/NoCrypt.h"
#include "crypt/WinCrypt.h"
#include "trace/LogFile.h"

#define VEVAZERIZIR_ENGINE_NEW(type, bit, tag, encrypts, authenticates)                            \
    case CryptEngine::type:                                                                        \
        return new type();

ICrypt* NewEngine(CryptEngine engine) {
    switch (engine) { VEVAZERIZIR_ENGINES(VEVAZERIZIR_ENGINE_NEW) }
    return nullptr;
}

CryptEngine ChosenEngine() {
    LoadTraceFlags();
    return EngineForFlags(TraceFlags.load(std::memory_order_relaxed));
}
