// What the module's code asks of a C and C++ runtime beyond msvcrt.dll, which it links without
// the runtime's start-up code: the marker of floating-point use, the pure virtual call handler,
// the /GS stack cookie and its check, the load configuration that names the cookie and the
// Control Flow Guard pointers (with GuardDispatch.asm), the dynamic initialisers, and the formatted
// output that mingw-w64's headers name. Every failure here ends the process at once, with nothing
// run that an attacker's damage could have changed: no unwinding, no handlers (FailFast).
#include "platform/windows/Runtime.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform/System.h" // the system's own calls, never the test stand-ins

namespace {

// The cookie that the loader replaces with a seed of its own when the load configuration names
// a cookie that holds this value (Windows and Wine alike).
constexpr uint64_t kDefaultCookie = 0x00002B992DDFA232;

using Initializer = void(__cdecl*)();

void __cdecl GuardCheckNothing(uintptr_t) {}

// Ends the process with STATUS_STACK_BUFFER_OVERRUN, as Microsoft's runtime does. From Windows 8
// on the processor feature says that `int 0x29` (__fastfail) ends it without any handler; before,
// that instruction is an access violation that a host's handler could catch and continue past,
// so there the process is terminated instead (the call does not return for its own process).
[[noreturn]] void FailFast(unsigned int code) {
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE))
        __fastfail(code);
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __fastfail(code); // not reached
}

} // namespace

extern "C" {

// The linker asks for it where floating point is used; its value is the C runtime's.
int _fltused = 0x9875;

int __cdecl _purecall() {
    FailFast(FAST_FAIL_INVALID_ARG);
}

// Side by side: tests/module/windows/CookieHost.c reads the complement right after the cookie.
uint64_t __security_cookie = kDefaultCookie;
uint64_t __security_cookie_complement = ~kDefaultCookie;

void __cdecl __security_check_cookie(uint64_t cookie) {
    if (cookie != __security_cookie)
        FailFast(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
}

// As Microsoft's C runtime seeds its cookie where the loader has not: the time, the performance
// counter, the process and thread, and where the stack lies, all of them known only at load;
// the top 16 bits stay zero, as the loader's do. The complement follows the cookie on both
// paths. It changes the cookie, so it checks none.
VZ_NO_STACK_COOKIE void __cdecl __security_init_cookie() {
    if (__security_cookie != kDefaultCookie) { // the loader has seeded it
        __security_cookie_complement = ~__security_cookie;
        return;
    }
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t value = (uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime) ^
                     static_cast<uint64_t>(counter.QuadPart) ^
                     uint64_t { GetCurrentProcessId() } << 32 ^ GetCurrentThreadId() ^
                     reinterpret_cast<uintptr_t>(&value);
    value &= 0x0000FFFFFFFFFFFF;
    if (value == kDefaultCookie || value == 0)
        value = kDefaultCookie + 1;
    __security_cookie = value;
    __security_cookie_complement = ~value;
}

// What the linker makes of /guard:cf: the table of valid call targets, its size and flags.
extern char __guard_fids_table, __guard_fids_count, __guard_flags;
extern char __guard_iat_table, __guard_iat_count;
extern char __guard_longjmp_table, __guard_longjmp_count;
extern char __guard_eh_cont_table, __guard_eh_cont_count;

} // extern "C"

// Every indirect call of the module's code goes through the dispatch pointer, and a check
// pointer serves the calls that check before they call. The loader points both at the
// system's checks when it enforces Control Flow Guard; where it does not, they keep these
// defaults: a check that accepts every target and a dispatch that jumps to it
// (GuardDispatch.asm; declared as bytes, so that it is no valid target of a checked call). The
// pointers lie in a read-only section of their own, which the loader alone writes.
#pragma section(".00cfg", read)
extern "C" {
extern const unsigned char GuardDispatchJump[];
__declspec(allocate(".00cfg")) extern void (*const __guard_check_icall_fptr)(uintptr_t) =
    GuardCheckNothing;
__declspec(allocate(".00cfg")) extern const
    void* const __guard_dispatch_icall_fptr = GuardDispatchJump;
}

namespace {

// The load configuration of a PE32+ image, as far as the loader reads it here (up to the
// table of exception-handling continuations). mingw-w64's winnt.h declares only its first
// fields, up to the SEH table.
struct LoadConfiguration {
    uint32_t size;
    uint32_t timeDateStamp;
    uint16_t majorVersion, minorVersion;
    uint32_t globalFlagsClear, globalFlagsSet, criticalSectionDefaultTimeout;
    uint64_t deCommitFreeBlockThreshold, deCommitTotalFreeThreshold, lockPrefixTable;
    uint64_t maximumAllocationSize, virtualMemoryThreshold, processAffinityMask;
    uint32_t processHeapFlags;
    uint16_t csdVersion, dependentLoadFlags;
    uint64_t editList;
    const void* securityCookie;
    uint64_t seHandlerTable, seHandlerCount;
    const void* guardCFCheckFunctionPointer;
    const void* guardCFDispatchFunctionPointer;
    const void* guardCFFunctionTable;
    const void* guardCFFunctionCount;
    // GuardFlags (32 bits), then CodeIntegrity's Flags and Catalog (16 bits each, zero): the
    // linker's flags are a symbol's value below 2^32, which a constant initialiser can give
    // only as a 64-bit address.
    const void* guardFlagsAndCodeIntegrity;
    uint32_t codeIntegrityCatalogOffset, codeIntegrityReserved;
    const void* guardAddressTakenIatEntryTable;
    const void* guardAddressTakenIatEntryCount;
    const void* guardLongJumpTargetTable;
    const void* guardLongJumpTargetCount;
    uint64_t dynamicValueRelocTable, chpeMetadataPointer;
    uint64_t guardRFFailureRoutine, guardRFFailureRoutineFunctionPointer;
    uint32_t dynamicValueRelocTableOffset;
    uint16_t dynamicValueRelocTableSection, reserved2;
    uint64_t guardRFVerifyStackPointerFunctionPointer;
    uint32_t hotPatchTableOffset, reserved3;
    uint64_t enclaveConfigurationPointer, volatileMetadataPointer;
    const void* guardEHContinuationTable;
    const void* guardEHContinuationCount;
};
static_assert(sizeof(LoadConfiguration) == 280, "the PE32+ layout up to GuardEHContinuationCount");

} // namespace

// The linker points the image's load configuration directory at this name. DependentLoadFlags
// makes the loader look for the module's own imports in System32 alone, never in the host's
// folder or on PATH.
// clang-format off
extern "C" const LoadConfiguration _load_config_used = {
    sizeof(LoadConfiguration),
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, LOAD_LIBRARY_SEARCH_SYSTEM32, // csdVersion, dependentLoadFlags
    0,
    &__security_cookie,
    0, 0,
    &__guard_check_icall_fptr,
    &__guard_dispatch_icall_fptr,
    &__guard_fids_table,
    &__guard_fids_count,
    &__guard_flags,
    0, 0,
    &__guard_iat_table,
    &__guard_iat_count,
    &__guard_longjmp_table,
    &__guard_longjmp_count,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    &__guard_eh_cont_table,
    &__guard_eh_cont_count,
};
// clang-format on

// The compiler's dynamic initialisers lie between these two entries, in the order of the
// sections' names (.CRT$XCU between .CRT$XCA and .CRT$XCZ); the linker may pad with nulls.
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) extern const Initializer FirstInitializer = nullptr;
__declspec(allocate(".CRT$XCZ")) extern const Initializer LastInitializer = nullptr;

void RunInitializers() {
    // Walked by address: the entries lie between two objects that the compiler knows apart.
    uintptr_t end = reinterpret_cast<uintptr_t>(&LastInitializer);
    for (uintptr_t at = reinterpret_cast<uintptr_t>(&FirstInitializer) + sizeof(Initializer);
         at < end; at += sizeof(Initializer)) {
        Initializer initializer = *reinterpret_cast<const volatile Initializer*>(at);
        if (initializer)
            initializer();
    }
}

#if defined(__MINGW64_VERSION_MAJOR)
// mingw-w64's headers send the C library's formatted output to its own implementation, which
// this module does not link. msvcrt.dll's does the same for the formats the module uses, but
// it neither terminates a cut text nor says how long it would have been; here a cut text ends
// in a terminator and the result is `size`, at least what a standard vsnprintf returns then.
extern "C" int __cdecl __mingw_vsnprintf(char* text, size_t size, const char* format,
                                         va_list args) {
    if (size == 0)
        return 0;
    int n = _vsnprintf(text, size, format, args);
    if (n >= 0 && static_cast<size_t>(n) < size)
        return n;
    text[size - 1] = '\0';
    return static_cast<int>(size);
}

// The same for wide text, but a text that does not fit is an error (-1), as for swprintf.
extern "C" int __cdecl __mingw_vsnwprintf(wchar_t* text, size_t size, const wchar_t* format,
                                          va_list args) {
    if (size == 0)
        return -1;
    int n = _vsnwprintf(text, size, format, args);
    if (n >= 0 && static_cast<size_t>(n) < size)
        return n;
    text[size - 1] = L'\0';
    return -1;
}
#endif
