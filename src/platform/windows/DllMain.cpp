// Load and unload of the module: the process-wide locks exist from process attach to detach.
#include "../../trace/Locks.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        CreateProcessLocks();
    else if (reason == DLL_PROCESS_DETACH)
        DeleteProcessLocks();
    return TRUE;
}
