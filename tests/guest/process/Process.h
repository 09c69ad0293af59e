// What a host can measure of its own process, and whether a module is loaded; each platform in
// files of its own.
#pragma once

#include <cstddef>
#include <string>

namespace guest {

// The number of open file descriptors (POSIX) or handles (Windows) of this process.
long OpenHandles();
// Bytes of heap that this process has allocated and not yet freed.
size_t HeapInUse();

// Whether the host can take `count` thread-local slots of its own (pthread keys, TlsAlloc)
// while the module is in use; they are given back.
bool HostTakesThreadSlots(int count);
// Starts `body(argument)` on a thread of the system's own that nobody joins, as a host with
// detached connection threads does (pthread_create detached, CreateThread); false when none
// could be started.
bool StartDetachedThread(void (*body)(void*), void* argument);

// Whether the module at `path` is in the process now.
bool ModuleIsLoaded(const std::string& path);
// Whether a live thread that has used the module keeps it loaded after the host's unload (POSIX,
// where the thread's end runs the module's code), rather than the module going at once.
extern const bool kThreadEndsKeepTheModule;

// Loads the system libraries that the module imports and keeps them, as a real host has them
// loaded for good: what the system itself leaves behind when it loads and unloads them again
// (Wine does, a few hundred bytes a time) is then not counted against the module.
void KeepSystemLibraries();

} // namespace guest
