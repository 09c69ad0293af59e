#include "crypt/AesSupport.h"

#include "crypt/FixedIV.h"
#include "platform/SystemCalls.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

void WriteEqualBytes(const char* engine, const unsigned char* cipher, const unsigned char* plain,
                     int length) {
    int equal = 0;
    for (int i = 0; i < length; ++i)
        equal += cipher[i] == plain[i];
    float share = static_cast<float>(equal) * 100.0f / static_cast<float>(length);
    LogTrace("%s::Encrypt: equalBytes %.1f%% (%d/%d)", engine, static_cast<double>(share), equal,
             length);
}

CryptStatus NewIVBlock(const char* engine, uint32_t blockLength, unsigned char** iv) {
    if (blockLength > static_cast<uint32_t>(kFixedIVSize)) {
        LogError("%s::Init: block length exceeds IV size (%d > %d)", engine,
                 static_cast<int>(blockLength), kFixedIVSize);
        return kStatusInvalidParameter;
    }
    *iv = static_cast<unsigned char*>(sys::HeapAlloc(sys::GetProcessHeap(), 0, kFixedIVSize));
    if (!*iv) {
        LogError("%s::Init: getting memory for IV failed", engine);
        return kStatusNoMemory;
    }
    LogTrace("%s::Init successfully initialized, block length %d", engine,
             static_cast<int>(blockLength));
    return kStatusSuccess;
}

void FreeIVBlock(unsigned char* iv) {
    if (iv)
        sys::HeapFree(sys::GetProcessHeap(), 0, iv);
}
