#include "TlsData.h"

void GrowBuffer(unsigned char*& buffer, size_t& capacity, size_t size) {
    if (size <= capacity)
        return;
    ReleaseBuffer(buffer, capacity);
    buffer = new unsigned char[size];
    capacity = size;
}

void ReleaseBuffer(unsigned char*& buffer, size_t& capacity) {
    delete[] buffer;
    buffer = nullptr;
    capacity = 0;
}
