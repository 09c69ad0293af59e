#include <vector>
#include <windows.h>

#include "Process.h"

namespace guest {

bool HostTakesThreadSlots(int count) {
    std::vector<DWORD> slots;
    bool all = true;
    for (int i = 0; i < count && all; ++i) {
        DWORD slot = TlsAlloc();
        all = slot != TLS_OUT_OF_INDEXES;
        if (all)
            slots.push_back(slot);
    }
    for (DWORD slot : slots)
        TlsFree(slot);
    return all;
}

} // namespace guest
