// What a host can measure of its own process, and the unload of a module that host::LoadModule
// loaded; each platform in files of its own.
#pragma once

#include <cstddef>

namespace guest {

// The number of open file descriptors (POSIX) or handles (Windows) of this process.
long OpenHandles();
// Bytes of heap that this process has allocated and not yet freed.
size_t HeapInUse();

// Unloads a module that host::LoadModule loaded (dlclose, FreeLibrary); true when it went.
bool UnloadModule(void* module);

// Loads the system libraries that the module imports and keeps them, as a real host has them
// loaded for good: what the system itself leaves behind when it loads and unloads them again
// (Wine does, a few hundred bytes a time) is then not counted against the module.
void KeepSystemLibraries();

} // namespace guest
