// The process-wide locks. They are made when the module is loaded, in the order PluginLock,
// LogLock, ParamsLock, RecordsLock, KeyLock, and deleted in the reverse order when it is
// unloaded. Lock order: ParamsLock, then KeyLock, then PluginLock, then LogLock; all are
// re-entrant. RecordsLock may be taken under any of the others, and nothing is taken while it
// is held, so that a thread's end (under the loader lock on Windows) can take it without waiting
// for an engine call. PluginLock, which every engine call waits for, serves its waiting threads
// in turn; KeyLock is held for a key derivation, which no buffer call waits for; the others are
// held briefly and are plain critical sections.
#pragma once

#include "platform/SystemCalls.h"
#include "trace/FairLock.h"

extern FairLock PluginLock;          // TransformBuffer and RestoreBuffer of every CipherPlugin
extern CRITICAL_SECTION LogLock;     // the trace settings and the log file
extern CRITICAL_SECTION ParamsLock;  // the key store and the process-wide plug-in pointer
extern CRITICAL_SECTION RecordsLock; // the objects' and the threads' lists of records
extern CRITICAL_SECTION KeyLock;     // the kept derived key (crypt/DerivedKey.h)

void CreateProcessLocks();
void DeleteProcessLocks();

inline void EnterLock(CRITICAL_SECTION& section) {
    sys::EnterCriticalSection(&section);
}
inline void LeaveLock(CRITICAL_SECTION& section) {
    sys::LeaveCriticalSection(&section);
}

// Holds a critical section for the life of the scope.
class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION& section) : section_(section) { EnterLock(section_); }
    ~ScopedLock() { LeaveLock(section_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

// Holds PluginLock for the life of the scope, for the thread that `thread` stands for.
class ScopedPluginLock {
public:
    explicit ScopedPluginLock(const void* thread) { PluginLock.Enter(thread); }
    ~ScopedPluginLock() { PluginLock.Leave(); }
    ScopedPluginLock(const ScopedPluginLock&) = delete;
    ScopedPluginLock& operator=(const ScopedPluginLock&) = delete;
};
