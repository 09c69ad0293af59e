// What a host can measure of its own process, and the unload of a module that host::LoadModule
// loaded; each platform in files of its own.
#pragma once

#include <cstddef>

namespace guest {

// The number of open file descriptors (POSIX) or handles (Windows) of this process.
long OpenHandles();
// Bytes of heap that this process has allocated and not yet freed.
size_t HeapInUse();

// Whether the host can take `count` thread-local slots of its own (pthread keys, TlsAlloc)
// while the module is in use; they are given back.
bool HostTakesThreadSlots(int count);

// Unloads a module that host::LoadModule loaded (dlclose, FreeLibrary); true when it went.
bool UnloadModule(void* module);

} // namespace guest
