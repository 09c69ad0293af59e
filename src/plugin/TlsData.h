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

// The value of the module's one thread-local slot: this thread's record in each object that it
// has used, in a hash table by the object's number (linear probing, at most half full, so a
// probe always meets a never-used entry). Its own thread adds entries and replaces the array,
// and an object's destruction on any thread clears its record, both under RecordsLock; its own
// thread reads it without a lock. So entries move only when their own thread regrows the table:
// a cleared entry keeps its number (the next object with that number takes it again), and
// regrowing drops it.
struct ThreadRecords : platform::HeapAllocated {
    struct Entry {
        size_t number;   // kNeverUsed, or the number of an object that this thread has used
        TlsData* record; // null once that object has cleared it
    };
    static constexpr size_t kNeverUsed = ~static_cast<size_t>(0);
    static constexpr size_t kFirstCapacity = 4;

    ThreadRecords() {
        for (Entry& entry : firstEntries)
            entry = {kNeverUsed, nullptr};
    }

    Entry* entries = firstEntries;    // capacity entries, a power of two
    size_t mask = kFirstCapacity - 1; // capacity - 1
    unsigned shift = 62;              // 64 - log2(capacity): the hash keeps the product's top bits
    size_t used = 0;                  // entries with a number, cleared or not
    Entry firstEntries[kFirstCapacity];
    // Every thread's table, so that unloading frees them all.
    ThreadRecords* previous = nullptr;
    ThreadRecords* next = nullptr;
};

// The entry of object `number` in `table`, or the never-used entry where it would go. Fibonacci
// hashing spreads numbers that follow each other or a stride alike.
inline size_t FirstIndex(const ThreadRecords* table, size_t number) {
    return static_cast<size_t>((static_cast<unsigned long long>(number) * 0x9E3779B97F4A7C15ull) >>
                               table->shift);
}
inline ThreadRecords::Entry* FindEntry(const ThreadRecords* table, size_t number) {
    size_t index = FirstIndex(table, number);
    for (;;) {
        ThreadRecords::Entry* entry = &table->entries[index];
        if (entry->number == number || entry->number == ThreadRecords::kNeverUsed)
            return entry;
        index = (index + 1) & table->mask;
    }
}

// GrowBuffer's replacement of a buffer that is too small.
bool ReplaceBuffer(unsigned char*& buffer, size_t& capacity, size_t size);
// Makes `buffer` hold at least `size` bytes: a larger size replaces it with a zeroed buffer (the
// old content is not kept), a smaller one leaves it as it is. False when there is no memory; the
// old buffer is released then (null, capacity 0).
inline bool GrowBuffer(unsigned char*& buffer, size_t& capacity, size_t size) {
    return size <= capacity || ReplaceBuffer(buffer, capacity, size);
}
// Wipes the buffer and gives it back to the heap.
void ReleaseBuffer(unsigned char*& buffer, size_t& capacity);
// Releases both buffers of `record` and the record itself.
void ReleaseRecord(TlsData* record);
// Puts `record` into `table` as the record of object `number`, regrowing the table when it would
// be more than half full; false without memory, and then the table is as it was.
bool AddRecord(ThreadRecords* table, size_t number, TlsData* record);
// Releases the table's array and the table itself; its records are someone else's.
void ReleaseThreadRecords(ThreadRecords* table);
