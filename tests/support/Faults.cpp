#include "support/Faults.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>

#include "platform/SystemCalls.h"

namespace test {

namespace {

using platform::SystemCalls;

struct Fault {
    const void* entry;
    uint32_t code;
    int skip;
    int count; // 0: for ever
};

constexpr int kMaxFaults = 8;
std::mutex faultMutex;
Fault faults[kMaxFaults];
int faultCount = 0;

// True when this call of `entry` is to fail, with its code.
bool TakeFault(const void* entry, uint32_t* code) {
    std::lock_guard<std::mutex> guard(faultMutex);
    for (int i = 0; i < faultCount; ++i) {
        Fault& f = faults[i];
        if (f.entry != entry)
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
        }
        return true;
    }
    return false;
}

// How a call reports its failure.
struct ReturnsStatus {
    template <typename... A> static NTSTATUS Fail(uint32_t code, A...) {
        return static_cast<NTSTATUS>(code);
    }
};
struct ReturnsFalse {
    template <typename... A> static BOOL Fail(uint32_t code, A...) {
        SetLastError(code);
        return FALSE;
    }
};
struct ReturnsNull {
    template <typename... A> static void* Fail(uint32_t code, A...) {
        SetLastError(code);
        return nullptr;
    }
};
struct ReturnsZero {
    template <typename... A> static DWORD Fail(uint32_t code, A...) {
        SetLastError(code);
        return 0;
    }
};
struct ReturnsOutOfIndexes {
    template <typename... A> static DWORD Fail(uint32_t code, A...) {
        SetLastError(code);
        return TLS_OUT_OF_INDEXES;
    }
};
struct ReturnsInvalidHandle {
    template <typename... A> static HANDLE Fail(uint32_t code, A...) {
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
};
struct ReturnsInvalidFilePointer {
    template <typename... A> static DWORD Fail(uint32_t code, A...) {
        SetLastError(code);
        return INVALID_SET_FILE_POINTER;
    }
};
// WriteFile reports that it wrote nothing.
struct WriteFileFails {
    template <typename H, typename D, typename S, typename W, typename O>
    static BOOL Fail(uint32_t code, H, D, S, W written, O) {
        if (written)
            *written = 0;
        SetLastError(code);
        return FALSE;
    }
};

template <typename Member> struct FunctionOf;
template <typename F> struct FunctionOf<platform::SystemCall<F> SystemCalls::*> { using type = F; };

// The stand-in for the entry `Member`: it fails as `Policy` says when a fault is due, and
// calls the standard function otherwise.
template <auto Member, typename Policy, typename F = typename FunctionOf<decltype(Member)>::type>
struct StandIn;
template <auto Member, typename Policy, typename R, typename... A>
struct StandIn<Member, Policy, R(A...)> {
    static auto& Entry() { return platform::CallTable.*Member; }
    static R Call(A... args) {
        uint32_t code;
        if (TakeFault(&Entry(), &code))
            return Policy::Fail(code, args...);
        return Entry().standard(args...);
    }
    static void Install() { Entry().current = &Call; }
    static void Restore() { Entry().current = Entry().standard; }
};

struct Hook {
    const char* name;
    const void* entry;
    void (*install)();
    void (*restore)();
};

template <auto Member, typename Policy> Hook HookOf() {
    using S = StandIn<Member, Policy>;
    return {S::Entry().name, &S::Entry(), &S::Install, &S::Restore};
}

#define VZ_HOOK(call, policy) HookOf<&SystemCalls::call, policy>()

// The calls that can fail: every CALL of platform/SystemCallList.h (FaultHooksTest checks).
const Hook kHooks[] = {
    VZ_HOOK(SleepConditionVariableCS, ReturnsFalse),
    VZ_HOOK(TlsAlloc, ReturnsOutOfIndexes),
    VZ_HOOK(TlsGetValue, ReturnsNull),
    VZ_HOOK(TlsSetValue, ReturnsFalse),
    VZ_HOOK(TlsFree, ReturnsFalse),
    VZ_HOOK(GetEnvironmentVariableW, ReturnsZero),
    VZ_HOOK(ExpandEnvironmentStringsW, ReturnsZero),
    VZ_HOOK(CreateFileW, ReturnsInvalidHandle),
    VZ_HOOK(SetFilePointer, ReturnsInvalidFilePointer),
    VZ_HOOK(WriteFile, WriteFileFails),
    VZ_HOOK(CloseHandle, ReturnsFalse),
    VZ_HOOK(HeapAlloc, ReturnsNull),
    VZ_HOOK(HeapFree, ReturnsFalse),
    VZ_HOOK(BCryptOpenAlgorithmProvider, ReturnsStatus),
    VZ_HOOK(BCryptCloseAlgorithmProvider, ReturnsStatus),
    VZ_HOOK(BCryptImportKey, ReturnsStatus),
    VZ_HOOK(BCryptGetProperty, ReturnsStatus),
    VZ_HOOK(BCryptSetProperty, ReturnsStatus),
    VZ_HOOK(BCryptEncrypt, ReturnsStatus),
    VZ_HOOK(BCryptDecrypt, ReturnsStatus),
    VZ_HOOK(BCryptDestroyKey, ReturnsStatus),
    VZ_HOOK(BCryptDeriveKeyPBKDF2, ReturnsStatus),
    VZ_HOOK(BCryptGenRandom, ReturnsStatus),
    VZ_HOOK(CryptAcquireContextW, ReturnsFalse),
    VZ_HOOK(CryptReleaseContext, ReturnsFalse),
    VZ_HOOK(CryptCreateHash, ReturnsFalse),
    VZ_HOOK(CryptHashData, ReturnsFalse),
    VZ_HOOK(CryptDestroyHash, ReturnsFalse),
    VZ_HOOK(CryptDeriveKey, ReturnsFalse),
    VZ_HOOK(CryptGetKeyParam, ReturnsFalse),
    VZ_HOOK(CryptSetKeyParam, ReturnsFalse),
    VZ_HOOK(CryptDuplicateKey, ReturnsFalse),
    VZ_HOOK(CryptEncrypt, ReturnsFalse),
    VZ_HOOK(CryptDecrypt, ReturnsFalse),
    VZ_HOOK(CryptDestroyKey, ReturnsFalse),
};

const Hook* FindHook(const char* call) {
    for (const Hook& hook : kHooks)
        if (std::strcmp(hook.name, call) == 0)
            return &hook;
    return nullptr;
}

} // namespace

bool HasStandIn(const char* call) {
    return FindHook(call) != nullptr;
}

void InjectFault(const char* call, uint32_t code, int skip, int count) {
    const Hook* hook = FindHook(call);
    if (!hook) {
        ADD_FAILURE() << "no failing stand-in for " << call;
        return;
    }
    std::lock_guard<std::mutex> guard(faultMutex);
    if (faultCount == kMaxFaults) {
        ADD_FAILURE() << "too many faults at once";
        return;
    }
    faults[faultCount++] = {hook->entry, code, skip, count};
    hook->install();
}

int PendingFaults() {
    std::lock_guard<std::mutex> guard(faultMutex);
    return faultCount;
}

void ClearFaults() {
    std::lock_guard<std::mutex> guard(faultMutex);
    faultCount = 0;
    for (const Hook& hook : kHooks)
        hook.restore();
}

} // namespace test
