#include "TlsData.h"

#include <new>

#include "../platform/WinApi.h"

void GrowBuffer(unsigned char*& buffer, size_t& capacity, size_t size) {
    if (size <= capacity)
        return;
    ReleaseBuffer(buffer, capacity);
    // Zeroed, so that a restore before any message was read finds no leftover heap bytes.
    buffer = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!buffer)
        throw std::bad_alloc();
    capacity = size;
}

void ReleaseBuffer(unsigned char*& buffer, size_t& capacity) {
    if (buffer)
        HeapFree(GetProcessHeap(), 0, buffer);
    buffer = nullptr;
    capacity = 0;
}
