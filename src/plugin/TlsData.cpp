#include "plugin/TlsData.h"

#include "platform/SystemCalls.h"

bool ReplaceBuffer(unsigned char*& buffer, size_t& capacity, size_t size) {
    ReleaseBuffer(buffer, capacity);
    // Zeroed, so that a restore before any message was read finds no leftover heap bytes.
    buffer =
        static_cast<unsigned char*>(sys::HeapAlloc(sys::GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!buffer)
        return false;
    capacity = size;
    return true;
}

void ReleaseBuffer(unsigned char*& buffer, size_t& capacity) {
    if (buffer) {
        // A restore buffer holds the plain text of the last message, a pass-through transform
        // buffer the host's own: none of it stays behind in the heap.
        SecureZeroMemory(buffer, capacity);
        sys::HeapFree(sys::GetProcessHeap(), 0, buffer);
    }
    buffer = nullptr;
    capacity = 0;
}

void ReleaseRecord(TlsData* record) {
    ReleaseBuffer(record->restoreBuffer, record->restoreCapacity);
    ReleaseBuffer(record->transformBuffer, record->transformCapacity);
    delete record;
}

namespace {

// Replaces the array of `table` with one that holds only its live entries, at most a quarter
// full: of the same capacity when most of its entries were cleared, else of twice it. False
// without memory; then nothing changed.
bool Regrow(ThreadRecords* table) {
    size_t live = 0;
    for (size_t index = 0; index <= table->mask; ++index)
        live += table->entries[index].record != nullptr;
    size_t capacity = table->mask + 1;
    unsigned shift = table->shift;
    if (live + 1 > capacity / 4) {
        capacity *= 2;
        --shift;
    }
    auto* entries = static_cast<ThreadRecords::Entry*>(
        sys::HeapAlloc(sys::GetProcessHeap(), 0, capacity * sizeof(ThreadRecords::Entry)));
    if (!entries)
        return false;
    for (size_t index = 0; index < capacity; ++index)
        entries[index] = {ThreadRecords::kNeverUsed, nullptr};
    ThreadRecords grown;
    grown.entries = entries;
    grown.mask = capacity - 1;
    grown.shift = shift;
    for (size_t index = 0; index <= table->mask; ++index) {
        const ThreadRecords::Entry& entry = table->entries[index];
        if (entry.record)
            *FindEntry(&grown, entry.number) = entry;
    }
    if (table->entries != table->firstEntries)
        sys::HeapFree(sys::GetProcessHeap(), 0, table->entries);
    table->entries = entries;
    table->mask = grown.mask;
    table->shift = shift;
    table->used = live;
    return true;
}

} // namespace

bool AddRecord(ThreadRecords* table, size_t number, TlsData* record) {
    ThreadRecords::Entry* entry = FindEntry(table, number);
    if (entry->number == ThreadRecords::kNeverUsed) {
        if ((table->used + 1) * 2 > table->mask + 1) {
            if (!Regrow(table))
                return false;
            entry = FindEntry(table, number);
        }
        entry->number = number;
        ++table->used;
    }
    entry->record = record;
    return true;
}

void ReleaseThreadRecords(ThreadRecords* table) {
    if (table->entries != table->firstEntries)
        sys::HeapFree(sys::GetProcessHeap(), 0, table->entries);
    delete table;
}
