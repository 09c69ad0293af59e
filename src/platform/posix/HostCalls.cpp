// A host's calls on the module's objects: module and host share the compiler's table layout
// here, so the slots are plain virtual calls.
#include "../../../include/VEVAZErizir.h"
#include "../WinApi.h"

#include <csignal>

namespace platform {

void HostDeletePlugin(IPlugin* plugin) {
    delete plugin;
}

unsigned char* HostTransformBuffer(IPlugin* plugin, unsigned char* data, int datalen, int* outLen) {
    return plugin->TransformBuffer(data, datalen, outLen);
}

unsigned char* HostRestoreBuffer(IPlugin* plugin, unsigned char* data, int datalen, int* outLen) {
    return plugin->RestoreBuffer(data, datalen, outLen);
}

void HostFreeBuffer(IPlugin* plugin, unsigned char* buffer) {
    plugin->FreeBuffer(buffer);
}

void PrepareHostProcess() {
    signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
