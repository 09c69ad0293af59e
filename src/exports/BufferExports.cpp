// The buffer exports: the buffer calls of the shared object, which is made on first use.
#include "VEVAZErizir.h"
#include "exports/GetPlugin.h"
#include "plugin/CipherPlugin.h"
#include "trace/LogFile.h"

namespace {

// The shared object, made now if there is none; without one, null with an out-length of 0.
CipherPlugin* SharedPluginFor(int* outLen) {
    CipherPlugin* plugin = GetPlugin(true);
    if (!plugin && outLen)
        *outLen = 0;
    return plugin;
}

} // namespace

VEVAZERIZIR_API unsigned char* TransformBuffer(unsigned char* data, int datalen,
                                               int* outLen) noexcept {
    LogTrace("TransformBuffer(): called with datalen=%d", datalen);
    CipherPlugin* plugin = SharedPluginFor(outLen);
    return plugin ? plugin->TransformBuffer(data, datalen, outLen) : nullptr;
}

VEVAZERIZIR_API unsigned char* RestoreBuffer(unsigned char* data, int datalen,
                                             int* outLen) noexcept {
    LogTrace("RestoreBuffer(): called with datalen=%d", datalen);
    CipherPlugin* plugin = SharedPluginFor(outLen);
    return plugin ? plugin->RestoreBuffer(data, datalen, outLen) : nullptr;
}

VEVAZERIZIR_API void FreeBuffer(unsigned char* buffer) noexcept {
    LogTrace("FreeBuffer(): called with buffer=%p", static_cast<void*>(buffer));
    if (CipherPlugin* plugin = GetPlugin(false))
        plugin->FreeBuffer(buffer);
}
