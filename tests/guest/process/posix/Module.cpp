#include "guest/process/Process.h"

#include <dlfcn.h>

namespace guest {

const bool kThreadEndsKeepTheModule = true;

bool ModuleIsLoaded(const std::string& path) {
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (module)
        dlclose(module);
    return module != nullptr;
}

// libcrypto, which the module brings in, leaves nothing behind when it goes.
void KeepSystemLibraries() {}

} // namespace guest
