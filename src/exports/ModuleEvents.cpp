// What the module does when it is loaded, unloaded and when a thread ends.
#include "crypt/DerivedKey.h"
#include "exports/GetPlugin.h"
#include "platform/LoadEvents.h"
#include "plugin/CipherPlugin.h"
#include "trace/Locks.h"
#include "trace/LogFile.h"

namespace module {

void Loaded() {
    CreateProcessLocks();
}

// Unloading from a running process releases everything, so that load and unload cycles leave
// nothing behind: the shared object, the objects that the host still holds (their code is gone
// with the module), every thread's table of records, the kept derived key and the log, before
// the locks go. At process exit other threads may still be inside the module, or have been ended
// while holding its locks: nothing is touched then.
void Unloaded(bool processExit) {
    if (processExit)
        return;
    delete TakeSharedPlugin();
    CipherPlugin::DestroyAll();
    ForgetDerivedKey();
    CloseLogFile();
    DeleteProcessLocks();
}

void ThreadEnded() {
    CipherPlugin::ReleaseThread();
}

} // namespace module
