// The last-error code of the module's POSIX calls that dsmhost links to find the log as the
// module finds it (trace/LogPath.h). The module keeps its own beside its thread slots; dsmhost
// makes these calls on one thread.
#include "platform/System.h"

namespace {

thread_local DWORD LastError = ERROR_SUCCESS; // per thread

} // namespace

DWORD GetLastError() {
    return LastError;
}

void SetLastError(DWORD code) {
    LastError = code;
}
