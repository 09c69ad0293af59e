#include "plugin/TlsData.h"

#include <cstring>

#include "platform/SystemCalls.h"

bool GrowBuffer(unsigned char*& buffer, size_t& capacity, size_t size) {
    if (size <= capacity)
        return true;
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
    if (buffer)
        sys::HeapFree(sys::GetProcessHeap(), 0, buffer);
    buffer = nullptr;
    capacity = 0;
}

void ReleaseRecord(TlsData* record) {
    ReleaseBuffer(record->restoreBuffer, record->restoreCapacity);
    ReleaseBuffer(record->transformBuffer, record->transformCapacity);
    delete record;
}

bool GrowPointerArray(void*& array, size_t& size, size_t index) {
    if (index < size)
        return true;
    // Doubling keeps the copies few; numbers are reused from the lowest, so the size follows
    // the number of objects alive at once.
    size_t grown = size ? size : 4;
    while (grown <= index)
        grown *= 2;
    void* larger = sys::HeapAlloc(sys::GetProcessHeap(), HEAP_ZERO_MEMORY, grown * sizeof(void*));
    if (!larger)
        return false;
    if (array) {
        std::memcpy(larger, array, size * sizeof(void*));
        sys::HeapFree(sys::GetProcessHeap(), 0, array);
    }
    array = larger;
    size = grown;
    return true;
}

bool GrowThreadRecords(ThreadRecords* table, size_t index) {
    void* records = table->records;
    if (!GrowPointerArray(records, table->size, index))
        return false;
    table->records = static_cast<TlsData**>(records);
    return true;
}

void ReleaseThreadRecords(ThreadRecords* table) {
    if (table->records)
        sys::HeapFree(sys::GetProcessHeap(), 0, table->records);
    delete table;
}
