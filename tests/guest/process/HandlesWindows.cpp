#include "Process.h"

#include "platform/WinApi.h"

namespace guest {

long OpenHandles() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<long>(count) : -1;
}

} // namespace guest
