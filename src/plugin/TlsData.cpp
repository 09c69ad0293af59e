#include "plugin/TlsData.h"

#include "platform/WinApi.h"

bool GrowBuffer(unsigned char*& buffer, size_t& capacity, size_t size) {
    if (size <= capacity)
        return true;
    ReleaseBuffer(buffer, capacity);
    // Zeroed, so that a restore before any message was read finds no leftover heap bytes.
    buffer = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!buffer)
        return false;
    capacity = size;
    return true;
}

void ReleaseBuffer(unsigned char*& buffer, size_t& capacity) {
    if (buffer)
        HeapFree(GetProcessHeap(), 0, buffer);
    buffer = nullptr;
    capacity = 0;
}

void ReleaseRecord(TlsData* record) {
    ReleaseBuffer(record->restoreBuffer, record->restoreCapacity);
    ReleaseBuffer(record->transformBuffer, record->transformCapacity);
    delete record;
}
