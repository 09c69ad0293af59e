// The key parameters: SetParams stores the key, GetParams returns it or asks for it. The key
// store itself (KeyStore.h) lives here.
#include "exports/KeyStore.h"

#include <cstring>

#include "VEVAZErizir.h"
#include "platform/System.h"
#include "trace/Locks.h"
#include "trace/LogFile.h"

unsigned char KeyBuffer[kKeyBufferSize]; // process-wide: under ParamsLock
size_t KeyLength = 0;                    // process-wide: under ParamsLock

namespace {

char ParamsBuffer[kParamsBufferSize]; // process-wide: under ParamsLock
const char kPasswordNeeded[] = "VNCPasswordNeeded";

int StoreKey(void* hostHandle, const char* params) {
    LogTrace("SetParams(): called with hostHandle=%p, params %s", hostHandle,
             params ? "given" : "NULL");
    ScopedLock lock(ParamsLock);
    if (hostHandle) {
        LogTrace("SetParams(): hostHandle is not NULL: call ignored, key unchanged");
        return 1;
    }
    SecureZeroMemory(KeyBuffer, sizeof KeyBuffer);
    KeyLength = 0;
    if (!params) {
        LogError("SetParams(): key not set because params == NULL");
        return -1;
    }
    const char* comma = std::strchr(params, ',');
    size_t length = comma ? static_cast<size_t>(comma - params) : std::strlen(params);
    if (length >= kKeyBufferSize) {
        LogError("SetParams(): key not set because params are illegal (key longer than %d "
                 "characters)",
                 static_cast<int>(kKeyBufferSize - 1));
        return -1;
    }
    std::memcpy(KeyBuffer, params, length);
    KeyLength = length;
    if (length)
        LogTrace("SetParams(): key set");
    else
        LogTrace("SetParams(): empty key, no key set");
    return 1;
}

const char* ReadParams() {
    LogTrace("GetParams() called");
    ScopedLock lock(ParamsLock);
    SecureZeroMemory(ParamsBuffer, sizeof ParamsBuffer);
    if (KeyLength) {
        std::memcpy(ParamsBuffer, KeyBuffer, KeyLength);
        LogTrace("GetParams(): returning the stored key");
    } else {
        std::memcpy(ParamsBuffer, kPasswordNeeded, sizeof kPasswordNeeded);
        LogTrace("GetParams(): returning '%s'", kPasswordNeeded);
    }
    return ParamsBuffer;
}

} // namespace

VEVAZERIZIR_API int SetParams(void* hostHandle, const char* params) noexcept {
    return StoreKey(hostHandle, params);
}

VEVAZERIZIR_API const char* GetParams() noexcept {
    return ReadParams();
}
