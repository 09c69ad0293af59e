// Load and unload of the module, and the end of each thread, passed on to the system.
#include "platform/LoadEvents.h"
#include "platform/System.h"
#include "platform/windows/Runtime.h"

// Without a stack guard of its own: it is where the guard value is set.
extern "C" __attribute__((no_stack_protector)) BOOL WINAPI DllMain(HINSTANCE, DWORD reason,
                                                                   LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        SetStackGuard();
        module::Loaded();
        break;
    case DLL_THREAD_DETACH:
        module::ThreadEnded();
        break;
    case DLL_PROCESS_DETACH:
        // A null `reserved` means FreeLibrary; otherwise the process ends, its other threads
        // are already gone, and the locks they held may never be released.
        module::Unloaded(reserved != nullptr);
        break;
    default:
        break;
    }
    return TRUE;
}
