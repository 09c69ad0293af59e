// Failing stand-ins for the platform calls of the system-call table (platform/SystemCalls.h).
// A test names a call and the code it is to fail with; the call then fails as its Windows
// namesake does: an NTSTATUS for the CNG calls, FALSE and the last-error code for the calls
// that return BOOL, a null pointer or an invalid value and the last-error code for the others.
// Every other call reaches the standard function: the real one on Windows, the POSIX layer's
// elsewhere, so the same failure tables run on both.
#pragma once

#include <cstdint>

namespace test {

// Makes `call` fail with `code`, after `skip` calls that work, for `count` calls (0: until
// cleared). A call meets its faults one at a time, in the order they were injected.
void InjectFault(const char* call, uint32_t code, int skip = 0, int count = 0);
// True when InjectFault can make `call` fail.
bool HasStandIn(const char* call);
// The injected faults that calls have not used up yet; those injected for ever stay.
int PendingFaults();
// Drops every fault and puts every call back on its standard function.
void ClearFaults();

} // namespace test
