#include "Process.h"

#include <dlfcn.h>

namespace guest {

bool UnloadModule(void* module) {
    return dlclose(module) == 0;
}

} // namespace guest
