// The table of system calls with every entry at its standard function. On POSIX and for mingw
// the entries are constants, ready before any code runs; in Microsoft's ABI the address of an
// imported function is read at load, so the table is a dynamic initialiser, which the Windows
// entry point runs before anything else (windows/LoadGlue.cpp).
#include "platform/SystemCalls.h"

namespace platform {

SystemCalls CallTable = { // process-wide: constant but for test stand-ins
#define VZ_STANDARD_ENTRY(result, name, parameters) {#name, &::name, &::name},
    VZ_SYSTEM_CALLS(VZ_STANDARD_ENTRY, VZ_STANDARD_ENTRY)
#undef VZ_STANDARD_ENTRY
};

} // namespace platform
