#include "trace/Locks.h"

CRITICAL_SECTION PluginLock;
CRITICAL_SECTION LogLock;
CRITICAL_SECTION ParamsLock;

void CreateProcessLocks() {
    InitializeCriticalSection(&PluginLock);
    InitializeCriticalSection(&LogLock);
    InitializeCriticalSection(&ParamsLock);
}

void DeleteProcessLocks() {
    DeleteCriticalSection(&ParamsLock);
    DeleteCriticalSection(&LogLock);
    DeleteCriticalSection(&PluginLock);
}
