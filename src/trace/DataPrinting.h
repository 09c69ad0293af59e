// Bounded hex text of bytes for log lines: long data shows its first bytes, "..", its last
// three bytes and its size. The engines hold one as a base, never destroyed through it.
#pragma once

#include <cstdint>

class DataPrinting {
public:
    DataPrinting();
    ~DataPrinting();
    DataPrinting(const DataPrinting&) = delete;
    DataPrinting& operator=(const DataPrinting&) = delete;

    // "NULL" for null data, "LEN 0" for no bytes, else the hex text, whose hexadecimal part is
    // at most 2 × limit characters. The text lives until the next dump on this object.
    const char* PrintData(const void* data, int size, int limit);

    // Makes the buffer fit `limit` data bytes (0 releases it) and clears it; returns its size.
    int ReserveText(int limit);

private:
    char* text_ = nullptr;
    int capacity_ = 0;
};
