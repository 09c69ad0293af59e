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

bool GrowThreadRecords(ThreadRecords* table, size_t index) {
    if (index < table->size)
        return true;
    // Doubling keeps the copies few; object numbers are reused from the lowest, so the size
    // follows the number of objects alive at once.
    size_t size = table->size ? table->size : 4;
    while (size <= index)
        size *= 2;
    auto* records = static_cast<TlsData**>(
        sys::HeapAlloc(sys::GetProcessHeap(), HEAP_ZERO_MEMORY, size * sizeof(TlsData*)));
    if (!records)
        return false;
    if (table->records) {
        std::memcpy(records, table->records, table->size * sizeof(TlsData*));
        sys::HeapFree(sys::GetProcessHeap(), 0, table->records);
    }
    table->records = records;
    table->size = size;
    return true;
}

void ReleaseThreadRecords(ThreadRecords* table) {
    if (table->records)
        sys::HeapFree(sys::GetProcessHeap(), 0, table->records);
    delete table;
}
