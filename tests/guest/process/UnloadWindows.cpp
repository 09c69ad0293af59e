#include "Process.h"

#include <windows.h>

namespace guest {

bool UnloadModule(void* module) {
    return FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

void KeepSystemLibraries() {
    LoadLibraryW(L"advapi32.dll");
    LoadLibraryW(L"bcrypt.dll");
}

} // namespace guest
