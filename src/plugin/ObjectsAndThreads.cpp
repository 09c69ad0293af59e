#include "plugin/ObjectsAndThreads.h"

#include <cstring>

#include "platform/SystemCalls.h"
#include "plugin/TlsData.h"

namespace {

// The live objects by number; a free number is a null entry.
CipherPlugin** Objects = nullptr; // process-wide: under RecordsLock
size_t ObjectCount = 0;           // process-wide: under RecordsLock; entries in Objects
// Every thread's table of records.
ThreadRecords* Threads = nullptr; // process-wide: under RecordsLock

// Makes Objects hold an entry at `index`: a larger zeroed array, doubled from 4, with the old
// entries. False without memory; then nothing changed.
bool GrowObjects(size_t index) {
    if (index < ObjectCount)
        return true;
    // Doubling keeps the copies few; numbers are reused from the lowest, so the size follows
    // the number of objects alive at once.
    size_t grown = ObjectCount ? ObjectCount : 4;
    while (grown <= index)
        grown *= 2;
    auto* larger = static_cast<CipherPlugin**>(
        sys::HeapAlloc(sys::GetProcessHeap(), HEAP_ZERO_MEMORY, grown * sizeof(CipherPlugin*)));
    if (!larger)
        return false;
    if (Objects) {
        std::memcpy(larger, Objects, ObjectCount * sizeof(CipherPlugin*));
        sys::HeapFree(sys::GetProcessHeap(), 0, Objects);
    }
    Objects = larger;
    ObjectCount = grown;
    return true;
}

} // namespace

bool AddObject(CipherPlugin* plugin, size_t* number) {
    size_t index = 0;
    while (index < ObjectCount && Objects[index])
        ++index;
    if (!GrowObjects(index))
        return false;
    Objects[index] = plugin;
    *number = index;
    return true;
}

void RemoveObject(size_t number) {
    Objects[number] = nullptr;
}

CipherPlugin* ObjectAt(size_t number) {
    return Objects[number];
}

CipherPlugin* AnyObject() {
    for (size_t index = 0; index < ObjectCount; ++index)
        if (Objects[index])
            return Objects[index];
    return nullptr;
}

void ListThread(ThreadRecords* table) {
    table->next = Threads;
    if (Threads)
        Threads->previous = table;
    Threads = table;
}

void UnlistThread(ThreadRecords* table) {
    (table->previous ? table->previous->next : Threads) = table->next;
    if (table->next)
        table->next->previous = table->previous;
    ReleaseThreadRecords(table);
}

void ReleaseObjectsAndThreads() {
    while (Threads)
        UnlistThread(Threads);
    if (Objects)
        sys::HeapFree(sys::GetProcessHeap(), 0, Objects);
    Objects = nullptr;
    ObjectCount = 0;
}
