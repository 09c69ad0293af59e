#include "trace/Locks.h"
#include "platform/SystemCalls.h"

// process-wide: made at load, deleted at unload
FairLock PluginLock;
CRITICAL_SECTION LogLock;
CRITICAL_SECTION ParamsLock;
CRITICAL_SECTION RecordsLock;
CRITICAL_SECTION KeyLock;

void CreateProcessLocks() {
    PluginLock.Create();
    sys::InitializeCriticalSection(&LogLock);
    sys::InitializeCriticalSection(&ParamsLock);
    sys::InitializeCriticalSection(&RecordsLock);
    sys::InitializeCriticalSection(&KeyLock);
}

void DeleteProcessLocks() {
    sys::DeleteCriticalSection(&KeyLock);
    sys::DeleteCriticalSection(&RecordsLock);
    sys::DeleteCriticalSection(&ParamsLock);
    sys::DeleteCriticalSection(&LogLock);
    PluginLock.Delete();
}
