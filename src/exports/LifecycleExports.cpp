// Identity and lifecycle exports: the module's description, its start, reset and shutdown,
// InitLogFlags, which starts the log and the shared object afresh, and CreatePluginInterface,
// which makes an object of the host's own.
#include "VEVAZErizir.h"
#include "exports/GetPlugin.h"
#include "platform/System.h"
#include "plugin/CipherPlugin.h"
#include "trace/LogFile.h"

namespace {

// Written once at load, never afterwards; the bytes behind the text are zero.
const char DescriptionBuffer[256] = VEVAZERIZIR_DESCRIPTION; // from cmake/Version.cmake

int ResetCall() {
    LogTrace("Reset() called");
    return 1;
}

} // namespace

VEVAZERIZIR_API const char* Description() noexcept {
    LogTrace("Description(): called");
    LogTrace("Description(): returning '%s'", DescriptionBuffer);
    return DescriptionBuffer;
}

VEVAZERIZIR_API int Startup() noexcept {
    LogTrace("Startup() called");
    return 1;
}

VEVAZERIZIR_API int Reset() noexcept {
    return ResetCall();
}

VEVAZERIZIR_API int Shutdown() noexcept {
    LogTrace("Shutdown() called");
    ResetCall();
    CloseLogFile();
    return 1;
}

VEVAZERIZIR_API bool SupportsPluginStreaming() noexcept {
    return false;
}

VEVAZERIZIR_API void InitLogFlags() noexcept {
    LogTrace("InitLogFlags() called");
    LogTrace("GetPlugin() called");
    delete TakeSharedPlugin(); // outside the lock; it frees every thread's buffers
    ReloadTraceFlags();
}

VEVAZERIZIR_API IPlugin* CreatePluginInterface() noexcept {
    LogTrace("CreatePluginInterface() called");
    return NewPlugin("CreatePluginInterface()");
}
