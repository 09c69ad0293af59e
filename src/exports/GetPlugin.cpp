#include "exports/GetPlugin.h"

#include "crypt/Engines.h"
#include "exports/KeyStore.h"
#include "platform/System.h"
#include "plugin/CipherPlugin.h"
#include "trace/Locks.h"
#include "trace/LogFile.h"

namespace {

CipherPlugin* SharedPlugin = nullptr; // process-wide: under ParamsLock

} // namespace

CipherPlugin* NewPlugin(const char* caller) {
    ScopedLock lock(ParamsLock); // so that the object reads a whole key
    CipherPlugin* plugin = CipherPlugin::Create(KeyBuffer, ChosenEngine());
    if (!plugin)
        LogError("%s: no plug-in object could be made", caller);
    return plugin;
}

CipherPlugin* GetPlugin(bool create) {
    if (TraceLinesWanted())
        LogTrace("GetPlugin() called");
    ScopedLock lock(ParamsLock);
    if (!SharedPlugin && create)
        SharedPlugin = NewPlugin("GetPlugin()");
    return SharedPlugin;
}

CipherPlugin* TakeSharedPlugin() {
    ScopedLock lock(ParamsLock);
    CipherPlugin* plugin = SharedPlugin;
    SharedPlugin = nullptr;
    return plugin;
}
