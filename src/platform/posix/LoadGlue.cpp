// Load and unload of the module on POSIX, as DllMain sees them on Windows. The library's
// destructor runs both at dlclose and at process exit; an exit handler registered at load runs
// before the destructors at exit (and after them at dlclose), so it tells the two apart.
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>

#include "platform/LoadEvents.h"
#include "platform/System.h"
#include "platform/posix/Evp.h"
#include "platform/posix/Tls.h"

namespace {

bool ProcessExiting = false; // process-wide: set by the exit handler

void ProcessExits() {
    ProcessExiting = true;
}

// The file of the object that holds this code as the dynamic linker names it; null for the main
// program (a test program that links the layer), whose name is empty.
const char* OwnFileName() {
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&ProcessExits), &info, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP) ||
        !map || !map->l_name || !map->l_name[0])
        return nullptr;
    return map->l_name;
}

__attribute__((constructor)) void ModuleLoaded() {
    // Either may find the host's thread keys used up; each is tried again where it is needed.
    platform::OpenThreadSlots(OwnFileName());
    platform::PrepareCryptoLibrary();
    std::atexit(ProcessExits);
    module::Loaded();
}

__attribute__((destructor)) void ModuleUnloaded() {
    // At exit other threads may still be inside the module: its state stays as it is.
    if (ProcessExiting) {
        module::Unloaded(true);
        return;
    }
    module::Unloaded(false);
    platform::UnloadCryptoLibrary();
    platform::CloseThreadSlots();
}

} // namespace
