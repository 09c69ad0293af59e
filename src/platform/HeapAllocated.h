// Objects of the module live on the process heap.
#pragma once

#include <cstddef>

#include "platform/SystemCalls.h"

namespace platform {

// A base whose objects are made with a plain `new`, which gives null when there is no memory.
// libstdc++'s nothrow `new` throws and catches a bad_alloc inside, and a throw needs
// thread-local storage that a host's thread may not be able to get.
struct HeapAllocated {
    static void* operator new(size_t size) noexcept {
        return sys::HeapAlloc(sys::GetProcessHeap(), 0, size);
    }
    static void operator delete(void* memory) noexcept {
        if (memory)
            sys::HeapFree(sys::GetProcessHeap(), 0, memory);
    }
};

} // namespace platform
