// The three process-wide locks. They are made when the module is loaded, in the order
// PluginLock, LogLock, ParamsLock, and deleted in the reverse order when it is unloaded.
// Lock order: ParamsLock, then PluginLock, then LogLock; all three are re-entrant.
#pragma once

#include "platform/WinApi.h"

extern CRITICAL_SECTION PluginLock; // every buffer operation of every CipherPlugin
extern CRITICAL_SECTION LogLock;    // the trace settings and the log file; innermost
extern CRITICAL_SECTION ParamsLock; // the key store and the process-wide plug-in pointer

void CreateProcessLocks();
void DeleteProcessLocks();

// Holds a critical section for the life of the scope.
class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION& section) : section_(section) {
        EnterCriticalSection(&section_);
    }
    ~ScopedLock() { LeaveCriticalSection(&section_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CRITICAL_SECTION& section_;
};
