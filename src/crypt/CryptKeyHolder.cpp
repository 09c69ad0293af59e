#include "crypt/CryptKeyHolder.h"

#include "platform/SystemCalls.h"
#include "trace/LogFile.h"

DWORD CryptKeyHolder::Duplicate(HCRYPTKEY key) {
    Release();
    if (sys::CryptDuplicateKey(key, nullptr, 0, &key_))
        return 0;
    DWORD code = sys::GetLastError();
    key_ = 0;
    LogError("CryptKeyHolder:: CryptDuplicateKey failed, 0x%lx", LogCode(code));
    return code;
}

void CryptKeyHolder::Release() {
    if (!key_)
        return;
    if (!sys::CryptDestroyKey(key_))
        LogError("CryptKeyHolder:: DestroyKey failed, 0x%lx", LogCode(sys::GetLastError()));
    key_ = 0;
}
