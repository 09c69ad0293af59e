// Load and unload of the module on POSIX: the process-wide locks exist from load to unload,
// as DllMain makes them on Windows.
#include "../../trace/Locks.h"

namespace {

__attribute__((constructor)) void ModuleLoaded() {
    CreateProcessLocks();
    platform::LoadCryptoLibrary();
}
__attribute__((destructor)) void ModuleUnloaded() {
    platform::UnloadCryptoLibrary();
    DeleteProcessLocks();
}

} // namespace
