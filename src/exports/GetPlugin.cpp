#include "exports/GetPlugin.h"

#include <cstring>

#include "crypt/DerivedKey.h"
#include "crypt/Engines.h"
#include "exports/KeyStore.h"
#include "platform/System.h"
#include "plugin/CipherPlugin.h"
#include "trace/Locks.h"
#include "trace/LogFile.h"

namespace {

CipherPlugin* SharedPlugin = nullptr; // process-wide: under ParamsLock

// The key of a new object of `engine`, for an engine that derives it from the password, made
// before ParamsLock is taken for the object: a derivation takes a good part of a second, and
// every buffer call of the shared object takes ParamsLock. The object then finds it kept
// (crypt/DerivedKey.h). False, after the derivation's error line, when it cannot be made.
bool DeriveKeyFirst(CryptEngine engine) {
    if (!RowOf(engine).authenticates)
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
CipherPlugin* MakePlugin(const char* caller, CryptEngine engine, bool keyDerived) {
    CipherPlugin* plugin = keyDerived ? CipherPlugin::Create(KeyBuffer, engine) : nullptr;
    if (!plugin)
        LogError("%s: no plug-in object could be made", caller);
    return plugin;
}

} // namespace

CipherPlugin* NewPlugin(const char* caller) {
    CryptEngine engine = ChosenEngine();
    bool derived = DeriveKeyFirst(engine);
    ScopedLock lock(ParamsLock);
    return MakePlugin(caller, engine, derived);
}

CipherPlugin* GetPlugin(bool create) {
    if (TraceLinesWanted())
        LogTrace("GetPlugin() called");
    {
        ScopedLock lock(ParamsLock);
        if (SharedPlugin || !create)
            return SharedPlugin;
    }
    CryptEngine engine = ChosenEngine();
    bool derived = DeriveKeyFirst(engine);
    ScopedLock lock(ParamsLock);
    if (!SharedPlugin) // another thread may have made it meanwhile
        SharedPlugin = MakePlugin("GetPlugin()", engine, derived);
    return SharedPlugin;
}

CipherPlugin* TakeSharedPlugin() {
    ScopedLock lock(ParamsLock);
    CipherPlugin* plugin = SharedPlugin;
    SharedPlugin = nullptr;
    return plugin;
}
