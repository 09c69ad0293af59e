// One thread's buffers in one plug-in object. A buffer pointer is null exactly when its
// capacity is 0.
#pragma once

#include <cstddef>

#include "platform/WinApi.h"

struct TlsData : platform::HeapAllocated {
    unsigned char* transformBuffer = nullptr;
    size_t transformCapacity = 0;
    unsigned char* restoreBuffer = nullptr;
    size_t restoreCapacity = 0;
    // The plain length that this thread's last first restore phase asked for, which the second
    // phase must restore exactly; -1 when there is no first phase to answer.
    int restorePlainLength = -1;
    TlsData* next = nullptr;
};

// Makes `buffer` hold at least `size` bytes: a larger size replaces it with a zeroed buffer (the
// old content is not kept), a smaller one leaves it as it is. False when there is no memory; the
// old buffer is released then (null, capacity 0).
bool GrowBuffer(unsigned char*& buffer, size_t& capacity, size_t size);
void ReleaseBuffer(unsigned char*& buffer, size_t& capacity);
// Releases both buffers of `record` and the record itself.
void ReleaseRecord(TlsData* record);
