#include "exports/GetPlugin.h"

#include <cstring>

#include "crypt/DerivedKey.h"
#include "exports/KeyStore.h"
#include "platform/System.h"
#include "plugin/CipherPlugin.h"
#include "trace/Locks.h"
#include "trace/LogFile.h"

namespace {

CipherPlugin* SharedPlugin = nullptr; // process-wide: under ParamsLock

// The key of a new object, for an engine that derives it from the password, made before
// ParamsLock is taken for the object: a derivation takes a good part of a second, and every
// buffer call of the shared object takes ParamsLock. The object then finds it kept
// (crypt/DerivedKey.h). False, after the derivation's error line, when it cannot be made.
bool DeriveKeyFirst() {
    if (!CipherPlugin::DerivesKey())
        return true;
    unsigned char text[kKeyBufferSize];
    {
        ScopedLock lock(ParamsLock);
        std::memcpy(text, KeyBuffer, sizeof text);
    }
    unsigned char key[kDerivedKeySize];
    bool made = !text[0] || DerivedKeyOf(text, key) >= 0; // no key: the engine refuses it itself
    SecureZeroMemory(text, sizeof text);
    SecureZeroMemory(key, sizeof key);
    return made;
}

// Under ParamsLock, so that the object reads a whole key.
CipherPlugin* MakePlugin(const char* caller, bool keyDerived) {
    CipherPlugin* plugin = keyDerived ? CipherPlugin::Create(KeyBuffer) : nullptr;
    if (!plugin)
        LogError("%s: no plug-in object could be made", caller);
    return plugin;
}

} // namespace

CipherPlugin* NewPlugin(const char* caller) {
    bool derived = DeriveKeyFirst();
    ScopedLock lock(ParamsLock);
    return MakePlugin(caller, derived);
}

CipherPlugin* GetPlugin(bool create) {
    LogTrace("GetPlugin() called");
    {
        ScopedLock lock(ParamsLock);
        if (SharedPlugin || !create)
            return SharedPlugin;
    }
    bool derived = DeriveKeyFirst();
    ScopedLock lock(ParamsLock);
    if (!SharedPlugin) // another thread may have made it meanwhile
        SharedPlugin = MakePlugin("GetPlugin()", derived);
    return SharedPlugin;
}

CipherPlugin* TakeSharedPlugin() {
    ScopedLock lock(ParamsLock);
    CipherPlugin* plugin = SharedPlugin;
    SharedPlugin = nullptr;
    return plugin;
}
