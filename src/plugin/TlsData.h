// One thread's buffers in one plug-in object. A buffer pointer is null exactly when its
// capacity is 0.
#pragma once

#include <cstddef>

struct TlsData {
    unsigned char* transformBuffer = nullptr;
    size_t transformCapacity = 0;
    unsigned char* restoreBuffer = nullptr;
    size_t restoreCapacity = 0;
    TlsData* next = nullptr;
};

// Makes `buffer` hold at least `size` bytes: a larger size replaces it with a zeroed buffer (the
// old content is not kept), a smaller one leaves it as it is.
void GrowBuffer(unsigned char*& buffer, size_t& capacity, size_t size);
void ReleaseBuffer(unsigned char*& buffer, size_t& capacity);
