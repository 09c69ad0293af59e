// The process-wide locks: the one place that gives their order and what each one guards.
// They are made when the module is loaded, in the order PluginLock, LogLock, ParamsLock,
// RecordsLock, KeyLock, and deleted in the reverse order when it is unloaded. All are re-entrant
// for the thread that holds them. PluginLock, which every engine call waits for, is a FairLock
// (trace/FairLock.h), which serves its waiting threads in turn; the others are critical
// sections, held briefly but for KeyLock.
//
// Lock order: ParamsLock, then KeyLock, then PluginLock, then LogLock; KeyLock and PluginLock
// are never held together. A key derivation, which takes a good part of a second, runs under
// KeyLock alone: the key text is copied under ParamsLock, which is let go for the derivation and
// taken again to make the object, whose Init then finds the key kept; only when SetParams stores
// another password in between does Init derive under ParamsLock. RecordsLock may be taken under
// any of the others, and nothing is taken while it is held, so that a thread's end (under the
// loader lock on Windows) can take it without waiting for an engine call. The POSIX layer's own
// mutexes (one per critical section, and the slot table's) are below all of them, and on POSIX
// no cancellation point is reached while any of them is held: the layer's calls that block or
// write run with cancellation held off (platform/posix/NoCancel.h).
#pragma once

#include "platform/SystemCalls.h"
#include "trace/FairLock.h"

// Taken in plugin/: TransformBuffer and RestoreBuffer of every object, and so every engine call
// after construction (engines are not safe for concurrent calls).
extern FairLock PluginLock;
// Taken in trace/: the trace flags and the log file.
extern CRITICAL_SECTION LogLock;
// Taken in exports/: the key store (KeyBuffer, the GetParams text), the pointer to the shared
// object, and the construction of every object.
extern CRITICAL_SECTION ParamsLock;
// Taken in plugin/: the table of live objects, each object's list of records, and every
// thread's table (its entries and the list of tables).
extern CRITICAL_SECTION RecordsLock;
// Taken in crypt/: the kept derived key (crypt/DerivedKey.h); held for a derivation.
extern CRITICAL_SECTION KeyLock;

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
