#include "Process.h"

#include <dlfcn.h>

namespace guest {

bool UnloadModule(void* module) {
    return dlclose(module) == 0;
}

// libcrypto, which the module brings in, leaves nothing behind when it goes.
void KeepSystemLibraries() {}

} // namespace guest
