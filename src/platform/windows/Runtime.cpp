// What the module's code asks of a C and C++ runtime beyond mingw-w64's C runtime: the pure
// virtual call handler, and the guard value and failure handlers of stack protection and of
// the checked memory functions (_FORTIFY_SOURCE). GCC's libssp has them too, but its guard is
// set up by a constructor that opens a CryptoAPI provider under the loader lock.
// The checked functions are defined here, from the plain ones.
#undef _FORTIFY_SOURCE
#include "platform/windows/Runtime.h"

#include <cstdint>
#include <cstring>

#include "platform/System.h" // the system's own calls, never the test stand-ins

namespace {

// A broken invariant that an attacker may have caused: the process ends at once, as
// __fastfail ends it (mingw-w64 has no such intrinsic), with nothing run that the damage could
// have changed: no unwinding, no handlers.
[[noreturn]] void FailFast(unsigned int code) {
    __asm__ volatile("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
}

} // namespace

extern "C" {

// Replaced at load by SetStackGuard, before any protected function runs.
uintptr_t __stack_chk_guard = 0x2B992DDFA23249D6;

__attribute__((noreturn)) void __stack_chk_fail() {
    FailFast(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
}

__attribute__((noreturn)) void __chk_fail() {
    FailFast(FAST_FAIL_RANGE_CHECK_FAILURE);
}

__attribute__((noreturn)) void __cxa_pure_virtual() {
    FailFast(FAST_FAIL_INVALID_ARG);
}

void* __memcpy_chk(void* destination, const void* source, size_t size, size_t room) {
    if (size > room)
        __chk_fail();
    return std::memcpy(destination, source, size);
}

} // extern "C"

// As Microsoft's C runtime seeds its stack cookie: the time, the performance counter, the
// process and thread, and where the stack lies, all of them known only at load. It is the only
// function that may change the guard, so it carries no guard of its own.
__attribute__((no_stack_protector)) void SetStackGuard() {
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uintptr_t value = (uintptr_t{time.dwHighDateTime} << 32 | time.dwLowDateTime) ^
                      static_cast<uintptr_t>(counter.QuadPart) ^
                      uintptr_t { GetCurrentProcessId() } << 32 ^ GetCurrentThreadId() ^
                      reinterpret_cast<uintptr_t>(&value);
    __stack_chk_guard = value ? value : 0x2B992DDFA23249D6;
}
