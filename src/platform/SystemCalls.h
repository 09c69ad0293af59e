// The one table of the operating-system calls that the module makes, built from the list in
// platform/SystemCallList.h. Each entry has the call's name, the function that calls go to
// (current) and the platform's own function (standard): on Windows the real kernel32, bcrypt and
// advapi32 functions, elsewhere those of src/platform/posix/. A test build may point an entry at a
// stand-in (tests/support/Faults.h); the module itself never changes the table. The module's code
// makes every call as `sys::Name(...)`, a name made from the same list, so that a call site says
// that it goes through the table and a call missing from the list does not compile. A call costs
// one indirect call.
#pragma once

#include "platform/System.h"
#include "platform/SystemCallList.h"

namespace platform {

// `current` is a plain pointer, so that a call costs one load and one indirect call and the
// callers stay as small as with direct calls; a test changes it only while no other thread is
// inside the system.
template <typename F> struct SystemCall {
    const char* name;
    F* current;
    F* const standard;
};

struct SystemCalls {
// Each entry has the list's signature, so on Windows a list that strays from the system's own
// declaration does not compile.
#define VZ_SYSTEM_CALL_ENTRY(result, name, parameters) SystemCall<result parameters> name;
    VZ_SYSTEM_CALLS(VZ_SYSTEM_CALL_ENTRY, VZ_SYSTEM_CALL_ENTRY)
#undef VZ_SYSTEM_CALL_ENTRY
};

// Hidden from other modules on ELF, so that the module reaches it without the global offset
// table: a call is one indirect call through a fixed address.
#if defined(_WIN32)
extern SystemCalls CallTable;
#else
extern SystemCalls CallTable __attribute__((visibility("hidden")));
#endif

} // namespace platform

// The calls of the table under their Windows names: `sys::CreateFileW(...)` calls the entry's
// current function.
namespace sys {
#define VZ_SYSTEM_CALL_NAME(result, name, parameters)                                              \
    inline constexpr auto& name = ::platform::CallTable.name.current;
VZ_SYSTEM_CALLS(VZ_SYSTEM_CALL_NAME, VZ_SYSTEM_CALL_NAME)
#undef VZ_SYSTEM_CALL_NAME
} // namespace sys
