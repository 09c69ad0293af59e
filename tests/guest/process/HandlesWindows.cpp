#include "Process.h"

#include <vector>

#include <windows.h>
#include <winternl.h>

namespace guest {

// The system's table of open handles, those of this process counted. (GetProcessHandleCount
// answers 0 under Wine.)
long OpenHandles() {
    std::vector<unsigned char> table(1 << 16);
    for (;;) {
        ULONG needed = 0;
        NTSTATUS status = NtQuerySystemInformation(SystemHandleInformation, table.data(),
                                                   static_cast<ULONG>(table.size()), &needed);
        if (status == static_cast<NTSTATUS>(0xC0000004)) { // STATUS_INFO_LENGTH_MISMATCH
            table.resize(table.size() * 2 > needed ? table.size() * 2 : needed + 4096);
            continue;
        }
        if (status < 0)
            return -1;
        const auto* info = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(table.data());
        long count = 0;
        for (ULONG i = 0; i < info->Count; ++i)
            count += info->Handle[i].OwnerPid == GetCurrentProcessId();
        return count;
    }
}

} // namespace guest
