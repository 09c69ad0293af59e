#include <utility>
#include <vector>
#include <windows.h>

#include "guest/process/Process.h"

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

bool StartDetachedThread(void (*body)(void*), void* argument) {
    auto* call = new std::pair<void (*)(void*), void*>(body, argument);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* start) -> DWORD {
            auto* pair = static_cast<std::pair<void (*)(void*), void*>*>(start);
            auto [function, value] = *pair;
            delete pair;
            function(value);
            return 0;
        },
        call, 0, nullptr);
    if (!thread) {
        delete call;
        return false;
    }
    CloseHandle(thread);
    return true;
}

} // namespace guest
