#include "guest/process/Process.h"

#include <windows.h>

namespace guest {

// The handles of this process, found by asking the system about each handle value in turn:
// GetProcessHandleCount answers 0 under Wine, and the system-wide handle table
// (NtQuerySystemInformation) asks about every process, which crashes Wine 8's server when one
// of them is starting. Handles are multiples of 4 and a new one takes the lowest free value,
// so the open ones lie below a gap far longer than the handles that a host opens and closes
// between two counts.
long OpenHandles() {
    constexpr ULONG_PTR kGap = 4096;
    long count = 0;
    for (ULONG_PTR value = 4, last = 0; value - last <= 4 * kGap; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            last = value;
        }
    }
    return count;
}

} // namespace guest
