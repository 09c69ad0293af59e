// TlsAlloc and its kin over one pthread key. A pthread key per slot would run the process out of
// keys (1024 at most, shared with the host) and give no hook at the end of a thread while the
// values are still readable; so each thread that stores a value gets a table of every slot's
// value, found through the one key, and listed so that TlsFree clears a slot in every thread and
// unload frees every table.
#include "platform/posix/Tls.h"

#include <atomic>
#include <cstdlib>

#define VEVAZERIZIR_PLATFORM_LAYER // defines table functions: their plain names
#include "platform/WinApi.h"

namespace {

constexpr DWORD kSlots = 1088; // as many as Windows has

struct ThreadValues {
    std::atomic<void*> values[kSlots];
    ThreadValues* previous;
    ThreadValues* next;
};

pthread_mutex_t slotLock = PTHREAD_MUTEX_INITIALIZER; // slotUsed and the list of tables
bool slotUsed[kSlots];
ThreadValues* threads = nullptr;
pthread_key_t threadKey;
bool threadKeyMade = false;

class SlotLock {
public:
    SlotLock() { pthread_mutex_lock(&slotLock); }
    ~SlotLock() { pthread_mutex_unlock(&slotLock); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;
};

void Unlist(ThreadValues* table) {
    SlotLock lock;
    (table->previous ? table->previous->next : threads) = table->next;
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

} // namespace

namespace platform {

bool OpenThreadSlots() {
    threadKeyMade = pthread_key_create(&threadKey, ThreadEnds) == 0;
    return threadKeyMade;
}

void CloseThreadSlots() {
    if (!threadKeyMade)
        return;
    pthread_key_delete(threadKey); // no destructor runs after this
    threadKeyMade = false;
    thisThread = nullptr;
    SlotLock lock;
    while (ThreadValues* table = threads) {
        threads = table->next;
        std::free(table);
    }
}

} // namespace platform

DWORD TlsAlloc() {
    SlotLock lock;
    for (DWORD index = 0; index < kSlots; ++index) {
        if (!slotUsed[index]) {
            slotUsed[index] = true;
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
    if (index >= kSlots || !threadKeyMade) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadValues* table = thisThread;
    if (!table) {
        if (!value)
            return TRUE;
        table = static_cast<ThreadValues*>(std::calloc(1, sizeof(ThreadValues)));
        if (!table) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        {
            SlotLock lock;
            table->next = threads;
            if (threads)
                threads->previous = table;
            threads = table;
        }
        if (pthread_setspecific(threadKey, table) != 0) {
            Unlist(table);
            std::free(table);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        thisThread = table;
    }
    table->values[index].store(value, std::memory_order_relaxed);
    return TRUE;
}

BOOL TlsFree(DWORD index) {
    SlotLock lock;
    if (index >= kSlots || !slotUsed[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    slotUsed[index] = false;
    for (ThreadValues* table = threads; table; table = table->next)
        table->values[index].store(nullptr, std::memory_order_relaxed);
    return TRUE;
}
