#include "trace/Locks.h"

CRITICAL_SECTION PluginLock;
CRITICAL_SECTION LogLock;
CRITICAL_SECTION ParamsLock;
CRITICAL_SECTION RecordsLock;

void CreateProcessLocks() {
    InitializeCriticalSection(&PluginLock);
    InitializeCriticalSection(&LogLock);
    InitializeCriticalSection(&ParamsLock);
    InitializeCriticalSection(&RecordsLock);
}

void DeleteProcessLocks() {
    DeleteCriticalSection(&RecordsLock);
    DeleteCriticalSection(&ParamsLock);
    DeleteCriticalSection(&LogLock);
    DeleteCriticalSection(&PluginLock);
}
