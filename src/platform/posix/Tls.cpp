// TlsAlloc and its kin over one pthread key. A pthread key per slot would run the process out of
// keys (1024 at most, shared with the host) and give no hook at the end of a thread while the
// values are still readable; so each thread that stores a value gets a table of every slot's
// value, found through the one key, and listed so that TlsFree clears a slot in every thread.
// The table also holds the thread's last-error code. The module keeps no compiler TLS: glibc's
// static TLS of a dlopen'ed library leaves a hole at every unload, and its dynamic TLS is
// allocated on a thread's first touch.
//
// A thread's end runs the key's destructor, which is the module's code, and it may run while the
// host unloads the module from another thread. So a thread that has a table also holds a
// reference on the module (a dlopen of the module itself), kept as the value of a second key
// whose destructor is dlclose: glibc and musl run the destructors of a thread in the order of
// their keys, and the second key is made after the first, so the reference goes only once the
// table's destructor has returned, and the last dlclose, which unloads the module, returns into
// the C library. While such a thread lives, the host's dlclose leaves the module loaded, as the
// C library does for a module whose thread_local destructors are still to run.
//
// The keys are made at load; when the host has left none (or freed a lower key between the two),
// the first TlsAlloc or TlsSetValue that needs them tries again, so that a host that frees keys
// later gets a working module.
#include "platform/posix/Tls.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <type_traits>

#include "platform/LoadEvents.h"
#include "platform/System.h"

namespace {

constexpr DWORD kSlots = 64;      // what Windows guarantees a process; the module needs one
constexpr int kKeyOrderTries = 4; // pairs of keys made before another thread's frees are given up

struct ThreadValues {
    std::atomic<void*> values[kSlots];
    DWORD lastError; // read and written by its own thread only
    ThreadValues* previous;
    ThreadValues* next;
};

// process-wide: guards the two below and the making of the keys
pthread_mutex_t SlotsMutex = PTHREAD_MUTEX_INITIALIZER;
bool SlotUsed[kSlots];                // process-wide: under SlotsMutex
ThreadValues* ThreadTables = nullptr; // process-wide: under SlotsMutex
// process-wide: made at load or later under SlotsMutex, published by KeysMade, deleted at
// unload; ReferenceKey after ThreadKey, so that its destructor runs later
pthread_key_t ThreadKey;
pthread_key_t ReferenceKey;
std::atomic<bool> KeysMade{false}; // process-wide: atomic; set under SlotsMutex, at load, unload
const char* ModuleName = nullptr;  // process-wide: set at load; the module's own file, or null
// process-wide: atomic; the last-error code of every thread without a table, which such threads
// share: the module reads a code right after the failing call, and its own buffer-call threads
// have a table before their engine calls
std::atomic<DWORD> SharedLastError{ERROR_SUCCESS};

static_assert(std::is_integral<pthread_key_t>::value, "keys are compared by their numbers");

class SlotLock {
public:
    SlotLock() { pthread_mutex_lock(&SlotsMutex); }
    ~SlotLock() { pthread_mutex_unlock(&SlotsMutex); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;
};

// The calling thread's table, or null: a load of the flag and pthread_getspecific, which costs a
// few loads for the low keys that a module loaded early gets.
ThreadValues* OwnTable() {
    if (!KeysMade.load(std::memory_order_acquire))
        return nullptr;
    return static_cast<ThreadValues*>(pthread_getspecific(ThreadKey));
}

void Unlist(ThreadValues* table) {
    SlotLock lock;
    (table->previous ? table->previous->next : ThreadTables) = table->next;
    if (table->next)
        table->next->previous = table->previous;
}

// The thread key's destructor. The C library has cleared the key's value; it is set again while
// the module cleans up, so that TlsGetValue still answers as it does on Windows. A value set in
// a destructor needs no allocation: the thread's storage for the key is still there.
void ThreadEnds(void* value) {
    auto* table = static_cast<ThreadValues*>(value);
    pthread_setspecific(ThreadKey, table);
    module::ThreadEnded();
    pthread_setspecific(ThreadKey, nullptr);
    Unlist(table);
    std::free(table);
}

// The reference key's destructor: the C library's own dlclose, so that no code of the module
// runs after the reference is gone.
void (*const dropReference)(void*) =
    reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&dlclose));

// Makes the two keys, the reference key above the thread key. Keys come lowest first, so the
// second is higher unless another thread freed a lower one in between; then both go and the
// pair is made again. At load, or under SlotsMutex.
bool MakeKeys() {
    for (int tries = 0; tries < kKeyOrderTries; ++tries) {
        pthread_key_t first, second;
        if (pthread_key_create(&first, ThreadEnds) != 0)
            return false;
        if (pthread_key_create(&second, dropReference) != 0) {
            pthread_key_delete(first);
            return false;
        }
        if (first < second) {
            ThreadKey = first;
            ReferenceKey = second;
            KeysMade.store(true, std::memory_order_release);
            return true;
        }
        pthread_key_delete(second);
        pthread_key_delete(first);
    }
    return false;
}

// True when the keys are there, made now if they were still missing; otherwise false with
// ERROR_NO_SYSTEM_RESOURCES. Under SlotsMutex.
bool KeysReady() {
    if (KeysMade.load(std::memory_order_relaxed) || MakeKeys())
        return true;
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return false;
}

// A reference on the module for the calling thread, or null when none can be had. A test
// program that links the layer itself takes the main program's, which never goes away.
void* TakeReference() {
    return dlopen(ModuleName, RTLD_LAZY | RTLD_NOLOAD);
}

} // namespace

namespace platform {

bool OpenThreadSlots(const char* module) {
    ModuleName = module;
    return MakeKeys();
}

void CloseThreadSlots() {
    if (!KeysMade.load(std::memory_order_relaxed))
        return;
    // Every table's thread holds a reference, so none is left when the module is unloaded.
    KeysMade.store(false, std::memory_order_relaxed);
    pthread_key_delete(ReferenceKey);
    pthread_key_delete(ThreadKey);
}

} // namespace platform

DWORD GetLastError() {
    ThreadValues* table = OwnTable();
    return table ? table->lastError : SharedLastError.load(std::memory_order_relaxed);
}

void SetLastError(DWORD code) {
    if (ThreadValues* table = OwnTable())
        table->lastError = code;
    else
        SharedLastError.store(code, std::memory_order_relaxed);
}

DWORD TlsAlloc() {
    SlotLock lock;
    if (!KeysReady())
        return TLS_OUT_OF_INDEXES;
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
    ThreadValues* table = OwnTable();
    return table && index < kSlots ? table->values[index].load(std::memory_order_relaxed) : nullptr;
}

BOOL TlsSetValue(DWORD index, void* value) {
    if (index >= kSlots) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!KeysMade.load(std::memory_order_acquire)) {
        SlotLock lock;
        if (!KeysReady())
            return FALSE;
    }
    auto* table = static_cast<ThreadValues*>(pthread_getspecific(ThreadKey));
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
        SlotLock lock;
        table->next = ThreadTables;
        if (ThreadTables)
            ThreadTables->previous = table;
        ThreadTables = table;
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
