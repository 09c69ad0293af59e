// Load and unload of the module, and the end of each thread, passed on to the system.
#include "platform/LoadEvents.h"
#include "platform/System.h"
#include "platform/windows/Runtime.h"

namespace {

// FreeLibrary runs the unload under the loader lock, where no library may be loaded or
// unloaded; yet an object still alive releases its CryptoAPI context there, and advapi32 then
// unloads the provider's library (and what that library loaded). So the providers that the
// engines have used, if they are in the process, are pinned first: each stays until the
// process ends, one pin per library however often the module is loaded. A pin only marks a
// library that is loaded already; it loads nothing.
void KeepProvidersLoaded() {
    const wchar_t* const providers[] = {
        L"rsaenh.dll",           // CryptoAPI's "Microsoft Enhanced RSA and AES" provider
        L"bcryptprimitives.dll", // CNG's algorithms
    };
    for (const wchar_t* provider : providers) {
        HMODULE pinned;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, provider, &pinned);
    }
}

} // namespace

// The module's entry point (it links no C runtime start-up code). The stack cookie is seeded
// first, before any function that checks it runs, so this one checks none; then the variables'
// initialisers run (the table of system calls among them), before anything else of the module.
extern "C" VZ_NO_STACK_COOKIE BOOL WINAPI ModuleEntry(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        __security_init_cookie();
        RunInitializers();
        module::Loaded();
        break;
    case DLL_THREAD_DETACH:
        module::ThreadEnded();
        break;
    case DLL_PROCESS_DETACH:
        // A null `reserved` means FreeLibrary; otherwise the process ends, its other threads
        // are already gone, the locks they held may never be released, and nothing is torn
        // down: the system takes back the process's memory and handles whole.
        if (!reserved)
            KeepProvidersLoaded();
        module::Unloaded(reserved != nullptr);
        break;
    default:
        break;
    }
    return TRUE;
}
