// What a host can measure of its own process, each platform in a file of its own.
#pragma once

#include <cstddef>

namespace guest {

// The number of open file descriptors (POSIX) or handles (Windows) of this process.
long OpenHandles();
// Bytes of heap that this process has allocated and not yet freed.
size_t HeapInUse();

} // namespace guest
