// Failure injection for the POSIX platform layer. A test names a platform call and the code it
// should fail with; the call then fails as its Windows namesake would (an NTSTATUS for the CNG
// calls, FALSE and the last-error code for the others, null or an invalid value for the
// kernel calls). Only tests use this; the module exports nothing of it.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Makes `call` fail with `code`, after `skip` calls that succeed, for `count` calls (0: until
// cleared).
void InjectFault(const char* call, uint32_t code, int skip = 0, int count = 0);
void ClearFaults();

// True while any fault is injected; keeps the path of every platform call to one load.
extern std::atomic<bool> FaultsInjected;

bool TakeInjectedFault(const char* call, uint32_t* code);

// Called at the top of every injectable function: true when this call is to fail. A call
// meets its faults one at a time, in the order they were injected.
inline bool TakeFault(const char* call, uint32_t* code) {
    return FaultsInjected.load(std::memory_order_relaxed) && TakeInjectedFault(call, code);
}

} // namespace platform
