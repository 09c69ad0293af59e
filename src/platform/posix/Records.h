// The records behind this layer's handles, made on the C heap without exceptions: a failed
// allocation gives null (libstdc++'s nothrow `new` throws and catches inside, which needs
// thread-local storage that a host's thread may not be able to get).
#pragma once

#include <cstdlib>
#include <new>
#include <utility>

namespace platform {

template <typename Record, typename... Fields> Record* NewRecord(Fields&&... fields) {
    void* memory = std::malloc(sizeof(Record));
    return memory ? new (memory) Record{std::forward<Fields>(fields)...} : nullptr;
}

template <typename Record> void FreeRecord(Record* record) {
    if (!record)
        return;
    record->~Record();
    std::free(record);
}

} // namespace platform
