#include "guest/process/Process.h"

#include <windows.h>

namespace guest {

const bool kThreadEndsKeepTheModule = false;

bool ModuleIsLoaded(const std::string& path) {
    int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(size > 0 ? static_cast<size_t>(size) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], size);
    return GetModuleHandleW(wide.c_str()) != nullptr;
}

void KeepSystemLibraries() {
    LoadLibraryW(L"advapi32.dll");
    LoadLibraryW(L"bcrypt.dll");
}

} // namespace guest
