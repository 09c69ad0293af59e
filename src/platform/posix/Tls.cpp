// TlsAlloc and its kin over one pthread key. A pthread key per slot would run the process out of
// keys (1024 at most, shared with the host) and give no hook at the end of a thread while the
// values are still readable; so each thread that stores a value gets a table of every slot's
// value, found through the one key, and listed so that TlsFree clears a slot in every thread.
//
// A thread's end runs the key's destructor, which is the module's code, and it may run while the
// host unloads the module from another thread. So a thread that has a table also holds a
// reference on the module (a dlopen of the module itself), kept as the value of a second key
// whose destructor is dlclose: glibc and musl run the destructors of a thread in the order of
// their keys, and the second key is made after the first, so the reference goes only once the
// table's destructor has returned, and the last dlclose, which unloads the module, returns into
// the C library. While such a thread lives, the host's dlclose leaves the module loaded, as the
// C library does for a module whose thread_local destructors are still to run.
#include "platform/posix/Tls.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <type_traits>

#include "platform/LoadEvents.h"
#include "platform/System.h"

namespace {

constexpr DWORD kSlots = 64; // what Windows guarantees a process; the module needs one

struct ThreadValues {
    std::atomic<void*> values[kSlots];
    ThreadValues* previous;
    ThreadValues* next;
};

pthread_mutex_t SlotsMutex = PTHREAD_MUTEX_INITIALIZER; // process-wide: guards the two below
bool SlotUsed[kSlots];                                  // process-wide: under SlotsMutex
ThreadValues* ThreadTables = nullptr;                   // process-wide: under SlotsMutex
// process-wide: made at load, deleted at unload; ReferenceKey after ThreadKey, so that its
// destructor runs later
pthread_key_t ThreadKey;
pthread_key_t ReferenceKey;
bool ThreadKeysMade = false;      // process-wide: set at load and unload
const char* ModuleName = nullptr; // process-wide: set at load; the module's own file, or null

static_assert(std::is_integral<pthread_key_t>::value, "keys are compared by their numbers");

class SlotLock {
public:
    SlotLock() { pthread_mutex_lock(&SlotsMutex); }
    ~SlotLock() { pthread_mutex_unlock(&SlotsMutex); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;
};

void Unlist(ThreadValues* table) {
    SlotLock lock;
    (table->previous ? table->previous->next : ThreadTables) = table->next;
    if (table->next)
        table->next->previous = table->previous;
}

// The calling thread's table, also reachable through the key (whose destructor needs it). Static
// TLS: it costs one load on every TlsGetValue and nothing is allocated on first touch; a module
// loaded again gets a zeroed copy in every thread.
__attribute__((tls_model("initial-exec"))) thread_local ThreadValues* thisThread = nullptr;

// The thread key's destructor. The table stays the thread's while the module cleans up, so that
// TlsGetValue still answers as it does on Windows.
void ThreadEnds(void* value) {
    auto* table = static_cast<ThreadValues*>(value);
    module::ThreadEnded();
    thisThread = nullptr;
    Unlist(table);
    std::free(table);
}

// The reference key's destructor: the C library's own dlclose, so that no code of the module
// runs after the reference is gone.
void (*const dropReference)(void*) =
    reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&dlclose));

// A reference on the module for the calling thread, or null when none can be had. A test
// program that links the layer itself takes the main program's, which never goes away.
void* TakeReference() {
    return dlopen(ModuleName, RTLD_LAZY | RTLD_NOLOAD);
}

} // namespace

namespace platform {

bool OpenThreadSlots(const char* module) {
    if (pthread_key_create(&ThreadKey, ThreadEnds) != 0)
        return false;
    if (pthread_key_create(&ReferenceKey, dropReference) != 0) {
        pthread_key_delete(ThreadKey);
        return false;
    }
    // Keys come lowest first, so the second is higher unless another thread freed a lower one
    // in between; then the order of the destructors is not ours, and no table is ever made.
    if (ReferenceKey < ThreadKey) {
        pthread_key_delete(ReferenceKey);
        pthread_key_delete(ThreadKey);
        return false;
    }
    ModuleName = module;
    ThreadKeysMade = true;
    return true;
}

void CloseThreadSlots() {
    if (!ThreadKeysMade)
        return;
    // Every table's thread holds a reference, so none is left when the module is unloaded.
    pthread_key_delete(ReferenceKey);
    pthread_key_delete(ThreadKey);
    ThreadKeysMade = false;
    thisThread = nullptr;
}

} // namespace platform

DWORD TlsAlloc() {
    SlotLock lock;
    for (DWORD index = 0; index < kSlots; ++index) {
        if (!SlotUsed[index]) {
            SlotUsed[index] = true;
            return index;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

void* TlsGetValue(DWORD index) {
    ThreadValues* table = thisThread;
    return table && index < kSlots ? table->values[index].load(std::memory_order_relaxed) : nullptr;
}

BOOL TlsSetValue(DWORD index, void* value) {
    if (index >= kSlots || !ThreadKeysMade) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadValues* table = thisThread;
    if (!table) {
        if (!value)
            return TRUE;
        // The reference first: from the moment the thread has a table, its end runs the
        // module's code. A thread that is ending may still hold the one it had.
        void* reference = pthread_getspecific(ReferenceKey);
        void* taken = nullptr;
        if (!reference) {
            reference = taken = TakeReference();
            if (!taken || pthread_setspecific(ReferenceKey, taken) != 0) {
                if (taken)
                    dlclose(taken); // the host's own reference keeps the module
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
        }
        table = static_cast<ThreadValues*>(std::calloc(1, sizeof(ThreadValues)));
        if (!table || pthread_setspecific(ThreadKey, table) != 0) {
            std::free(table);
            if (taken) {
                pthread_setspecific(ReferenceKey, nullptr);
                dlclose(taken);
            }
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        {
            SlotLock lock;
            table->next = ThreadTables;
            if (ThreadTables)
                ThreadTables->previous = table;
            ThreadTables = table;
        }
        thisThread = table;
    }
    table->values[index].store(value, std::memory_order_relaxed);
    return TRUE;
}

BOOL TlsFree(DWORD index) {
    SlotLock lock;
    if (index >= kSlots || !SlotUsed[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SlotUsed[index] = false;
    for (ThreadValues* table = ThreadTables; table; table = table->next)
        table->values[index].store(nullptr, std::memory_order_relaxed);
    return TRUE;
}
