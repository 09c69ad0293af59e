// One thread's buffers in one plug-in object, and one thread's table of its records in every
// object. A buffer pointer is null exactly when its capacity is 0.
#pragma once

#include <cstddef>

#include "platform/HeapAllocated.h"

struct ThreadRecords;

struct TlsData : platform::HeapAllocated {
    unsigned char* transformBuffer = nullptr;
    size_t transformCapacity = 0;
    unsigned char* restoreBuffer = nullptr;
    size_t restoreCapacity = 0;
    // The plain length that this thread's last first restore phase asked for, which every
    // second phase must restore exactly; -1 when there is none (no first phase yet, or the
    // restore buffer was given back).
    int restorePlainLength = -1;
    TlsData* next = nullptr;
    // The table of the thread whose record this is.
    ThreadRecords* thread = nullptr;
};

// The value of the module's one thread-local slot: this thread's record in each object, found
// by the object's number. Entries are cleared by the object's destruction on any thread, and
// the array replaced by its own thread only, both under RecordsLock; its own thread reads it
// without a lock.
struct ThreadRecords : platform::HeapAllocated {
    TlsData** records = nullptr;
    size_t size = 0;
    // Every thread's table, so that unloading frees them all.
    ThreadRecords* previous = nullptr;
    ThreadRecords* next = nullptr;
};

// Makes `buffer` hold at least `size` bytes: a larger size replaces it with a zeroed buffer (the
// old content is not kept), a smaller one leaves it as it is. False when there is no memory; the
// old buffer is released then (null, capacity 0).
bool GrowBuffer(unsigned char*& buffer, size_t& capacity, size_t size);
void ReleaseBuffer(unsigned char*& buffer, size_t& capacity);
// Releases both buffers of `record` and the record itself.
void ReleaseRecord(TlsData* record);
// Makes `array`, of `size` zeroed pointers (null when 0), hold an entry at `index`: a larger
// zeroed array, doubled from 4, with the old entries. False without memory; then nothing
// changed.
bool GrowPointerArray(void*& array, size_t& size, size_t index);
// Makes room in `table` for the record of object number `index`; false without memory, and
// then the table is as it was.
bool GrowThreadRecords(ThreadRecords* table, size_t index);
// Releases the table's array and the table itself; its records are someone else's.
void ReleaseThreadRecords(ThreadRecords* table);
