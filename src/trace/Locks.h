// The process-wide locks. They are made when the module is loaded, in the order PluginLock,
// LogLock, ParamsLock, RecordsLock, and deleted in the reverse order when it is unloaded.
// Lock order: ParamsLock, then PluginLock, then LogLock; all are re-entrant. RecordsLock may be
// taken under any of the others, and nothing is taken while it is held, so that a thread's end
// (under the loader lock on Windows) can take it without waiting for an engine call.
#pragma once

#include "platform/SystemCalls.h"

extern CRITICAL_SECTION PluginLock;  // TransformBuffer and RestoreBuffer of every CipherPlugin
extern CRITICAL_SECTION LogLock;     // the trace settings and the log file
extern CRITICAL_SECTION ParamsLock;  // the key store and the process-wide plug-in pointer
extern CRITICAL_SECTION RecordsLock; // the objects' and the threads' lists of records

void CreateProcessLocks();
void DeleteProcessLocks();

// Holds a critical section for the life of the scope.
class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION& section) : section_(section) {
        sys::EnterCriticalSection(&section_);
    }
    ~ScopedLock() { sys::LeaveCriticalSection(&section_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CRITICAL_SECTION& section_;
};
