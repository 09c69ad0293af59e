// Load and unload of the module on POSIX, as DllMain sees them on Windows. The library's
// destructor runs both at dlclose and at process exit; an exit handler registered at load runs
// before the destructors at exit (and after them at dlclose), so it tells the two apart.
#include <cstdlib>

#include "platform/WinApi.h"
#include "platform/posix/Evp.h"
#include "platform/posix/Tls.h"

namespace {

bool processExiting = false;

void ProcessExits() {
    processExiting = true;
}

__attribute__((constructor)) void ModuleLoaded() {
    platform::OpenThreadSlots();
    platform::LoadCryptoLibrary();
    std::atexit(ProcessExits);
    module::Loaded();
}

__attribute__((destructor)) void ModuleUnloaded() {
    // At exit other threads may still be inside the module: its state stays as it is.
    if (processExiting) {
        module::Unloaded(true);
        return;
    }
    module::Unloaded(false);
    platform::UnloadCryptoLibrary();
    platform::CloseThreadSlots();
}

} // namespace
