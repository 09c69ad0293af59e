// A host's calls on the module's objects: through the MSVC-layout table that the Windows
// module puts in front of every object it hands out.
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "../WinApi.h"
#include "MsvcLayout.h"

namespace platform {
namespace {

const MsvcPluginTable* TableOf(IPlugin* plugin) {
    return *reinterpret_cast<const MsvcPluginTable* const*>(plugin);
}

} // namespace

void HostDeletePlugin(IPlugin* plugin) {
    TableOf(plugin)->destroy(plugin, 1);
}

unsigned char* HostTransformBuffer(IPlugin* plugin, unsigned char* data, int datalen, int* outLen) {
    return TableOf(plugin)->transformBuffer(plugin, data, datalen, outLen);
}

unsigned char* HostRestoreBuffer(IPlugin* plugin, unsigned char* data, int datalen, int* outLen) {
    return TableOf(plugin)->restoreBuffer(plugin, data, datalen, outLen);
}

void HostFreeBuffer(IPlugin* plugin, unsigned char* buffer) {
    TableOf(plugin)->freeBuffer(plugin, buffer);
}

void PrepareHostProcess() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace platform
