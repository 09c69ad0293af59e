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
    // One decimal, rounded as printf's "%.1f" rounds (to nearest, ties to even), but written as
    // two integers: printf's decimal point is the host's locale's, a comma in many. The share
    // lies in [0, 100], and ten times a float is exact in a double.
    double tenths = static_cast<double>(share) * 10;
    int rounded = static_cast<int>(tenths);
    double rest = tenths - rounded;
    if (rest > 0.5 || (rest == 0.5 && rounded % 2 == 1))
        ++rounded;
    LogTrace("%s::Encrypt: equalBytes %d.%d%% (%d/%d)", engine, rounded / 10, rounded % 10, equal,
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
