// The table of system calls with every entry at its standard function. All entries are
// constants, so the table is ready before any code of the module runs.
#include "platform/SystemCalls.h"

namespace platform {

SystemCalls CallTable = { // process-wide: constant but for test stand-ins
#define VZ_STANDARD_ENTRY(name) {#name, &::name, &::name},
    VZ_SYSTEM_CALLS(VZ_STANDARD_ENTRY)
#undef VZ_STANDARD_ENTRY
};

} // namespace platform
