#include "Faults.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace platform {

std::atomic<bool> FaultsInjected{false};

namespace {

struct Fault {
    char call[48];
    uint32_t code;
    int skip;
    int count; // 0: for ever
};

constexpr int kMaxFaults = 8;
std::mutex faultMutex;
Fault faults[kMaxFaults];
int faultCount = 0;

} // namespace

void InjectFault(const char* call, uint32_t code, int skip, int count) {
    std::lock_guard<std::mutex> guard(faultMutex);
    if (faultCount == kMaxFaults)
        return;
    Fault& f = faults[faultCount++];
    std::strncpy(f.call, call, sizeof f.call - 1);
    f.call[sizeof f.call - 1] = '\0';
    f.code = code;
    f.skip = skip;
    f.count = count;
    FaultsInjected.store(true);
}

void ClearFaults() {
    std::lock_guard<std::mutex> guard(faultMutex);
    faultCount = 0;
    FaultsInjected.store(false);
}

bool TakeInjectedFault(const char* call, uint32_t* code) {
    std::lock_guard<std::mutex> guard(faultMutex);
    for (int i = 0; i < faultCount; ++i) {
        Fault& f = faults[i];
        if (std::strcmp(f.call, call) != 0)
            continue;
        if (f.skip > 0) {
            --f.skip;
            return false;
        }
        *code = f.code;
        if (f.count > 0 && --f.count == 0) {
            for (int j = i + 1; j < faultCount; ++j) // keeps later faults in their order
                faults[j - 1] = faults[j];
            --faultCount;
            FaultsInjected.store(faultCount > 0);
        }
        return true;
    }
    return false;
}

} // namespace platform
