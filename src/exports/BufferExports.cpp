// The buffer exports, InitLogFlags and CreatePluginInterface: the shared object's buffer calls,
// its reset, and objects of the host's own.
#include "VEVAZErizir.h"
#include "exports/GetPlugin.h"
#include "plugin/CipherPlugin.h"
#include "trace/LogFile.h"

namespace {

// Passes a buffer call on to the shared object, made on first use; without one the result is
// null with an out-length of 0.
template <typename Call>
unsigned char* ForwardBufferCall(const char* name, int datalen, int* outLen, Call call) {
    LogTrace("%s(): called with datalen=%d", name, datalen);
    CipherPlugin* plugin = GetPlugin(true);
    if (!plugin) {
        if (outLen)
            *outLen = 0;
        return nullptr;
    }
    return call(*plugin);
}

} // namespace

VEVAZERIZIR_API unsigned char* TransformBuffer(unsigned char* data, int datalen,
                                               int* outLen) noexcept {
    return ForwardBufferCall("TransformBuffer", datalen, outLen, [&](CipherPlugin& plugin) {
        return plugin.TransformBuffer(data, datalen, outLen);
    });
}

VEVAZERIZIR_API unsigned char* RestoreBuffer(unsigned char* data, int datalen,
                                             int* outLen) noexcept {
    return ForwardBufferCall("RestoreBuffer", datalen, outLen, [&](CipherPlugin& plugin) {
        return plugin.RestoreBuffer(data, datalen, outLen);
    });
}

VEVAZERIZIR_API void FreeBuffer(unsigned char* buffer) noexcept {
    LogTrace("FreeBuffer(): called with buffer=%p", static_cast<void*>(buffer));
    if (CipherPlugin* plugin = GetPlugin(false))
        plugin->FreeBuffer(buffer);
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
