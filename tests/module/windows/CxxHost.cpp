// A C++ host that uses the module only through VEVAZErizir.h: objects called as `p->Slot(...)`
// and destroyed with DestroyPluginInterface, beside the exports. The same source is built with
// mingw-w64 g++ and with clang in Microsoft's C++ ABI (no C runtime: the kernel32 functions it
// needs are declared here, and HostEntry is its entry point), so each compiler lays out and
// calls the table itself. The module's path comes from VEVAZERIZIR_MODULE. Prints "all checks
// passed" and exits with 0 when every check holds.
#include "HostEngines.h"
#include "VEVAZErizir.h"

extern "C" {
__declspec(dllimport) void* LoadLibraryW(const wchar_t* path);
__declspec(dllimport) void* GetProcAddress(void* module, const char* name);
__declspec(dllimport) int FreeLibrary(void* module);
__declspec(dllimport) unsigned long GetEnvironmentVariableW(const wchar_t* name, wchar_t* value,
                                                            unsigned long size);
__declspec(dllimport) int SetEnvironmentVariableW(const wchar_t* name, const wchar_t* value);
__declspec(dllimport) void* GetStdHandle(unsigned long which);
__declspec(dllimport) int WriteFile(void* file, const void* data, unsigned long size,
                                    unsigned long* written, void* overlapped);
__declspec(dllimport) void ExitProcess(unsigned int code);
}

namespace {

int failures = 0;

void Print(const char* text) {
    unsigned long size = 0, written = 0;
    while (text[size])
        ++size;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, size, &written, nullptr);
}

void Check(bool condition, const char* what) {
    if (!condition) {
        Print("check failed: ");
        Print(what);
        Print("\n");
        ++failures;
    }
}

struct Module {
    VEVAZErizirTransformBufferFn transform;
    VEVAZErizirRestoreBufferFn restore;
    VEVAZErizirInitLogFlagsFn initLogFlags;
    VEVAZErizirSetParamsFn setParams;
    VEVAZErizirCreatePluginInterfaceFn create;
};

template <typename T> bool Resolve(void* dll, T& function, const char* name) {
    function = reinterpret_cast<T>(GetProcAddress(dll, name));
    return function != nullptr;
}

// The buffer calls of an object, or with null of the exports.
struct Calls {
    const Module& module;
    IPlugin* object;
    unsigned char* Transform(unsigned char* data, int size, int* out) const {
        return object ? object->TransformBuffer(data, size, out)
                      : module.transform(data, size, out);
    }
    unsigned char* Restore(unsigned char* data, int size, int* out) const {
        return object ? object->RestoreBuffer(data, size, out) : module.restore(data, size, out);
    }
};

// One message out of `from` and back in through `to`; tag: the engine's first two bytes, or 0.
void RoundTrip(const Calls& from, const Calls& to, int size, int tag) {
    static unsigned char plain[3000], back[3100];
    for (int i = 0; i < size; ++i)
        plain[i] = static_cast<unsigned char>(i * 7 + 3);
    int n = -1, want = -1, got = -1;
    unsigned char* message = from.Transform(plain, size, &n);
    Check(message && n > size, "a message longer than its plain bytes");
    if (!message || n <= size)
        return;
    Check(!tag || (message[0] | message[1] << 8) == tag, "the engine's tag in front");
    unsigned char* buffer = to.Restore(nullptr, size, &want);
    Check(buffer && want == n, "a restore buffer for the message");
    if (!buffer || want != n)
        return;
    for (int i = 0; i < n; ++i)
        buffer[i] = message[i];
    Check(to.Restore(back, n, &got) == buffer && got == size, "the plain length back");
    bool same = got == size;
    for (int i = 0; same && i < size; ++i)
        same = back[i] == plain[i];
    Check(same, "the plain bytes back");
}

void RunEngine(const Module& m, const wchar_t* trace, int tag) {
    SetEnvironmentVariableW(L"VEVAZERIZIR_TRACE", trace);
    m.initLogFlags(); // the shared object and new ones take the engine from the variable
    IPlugin* a = m.create();
    IPlugin* b = m.create();
    Check(a && b && a != b, "two objects of their own");
    if (!a || !b)
        return;
    Calls exports{m, nullptr}, first{m, a}, second{m, b};
    RoundTrip(first, second, 0, tag);
    RoundTrip(first, second, 17, tag);
    RoundTrip(second, first, 1000, tag);
    RoundTrip(exports, first, 2500, tag);
    RoundTrip(second, exports, 33, tag);
    RoundTrip(exports, exports, 16, tag);
    unsigned char one = 1;
    int n = 0;
    a->FreeBuffer(a->TransformBuffer(&one, 1, &n));
    RoundTrip(first, second, 5, tag);
    DestroyPluginInterface(a);
    RoundTrip(second, second, 48, tag); // the other object goes on
    DestroyPluginInterface(b);
    DestroyPluginInterface(nullptr);
}

int Run() {
    static wchar_t path[1024];
    unsigned long length = GetEnvironmentVariableW(L"VEVAZERIZIR_MODULE", path, 1024);
    Check(length > 0 && length < 1024, "VEVAZERIZIR_MODULE names the module");
    void* dll = length > 0 && length < 1024 ? LoadLibraryW(path) : nullptr;
    Check(dll != nullptr, "the module loads");
    if (!dll)
        return 1;
    Module m;
    bool resolved =
        Resolve(dll, m.transform, "TransformBuffer") && Resolve(dll, m.restore, "RestoreBuffer") &&
        Resolve(dll, m.initLogFlags, "InitLogFlags") && Resolve(dll, m.setParams, "SetParams") &&
        Resolve(dll, m.create, "CreatePluginInterface");
    Check(resolved, "the module's functions");
    if (!resolved)
        return 1;
    Check(m.setParams(nullptr, "VncPassword16chr") == 1, "the key is set");
    static const struct {
        const wchar_t* trace;
        int tag;
    } kEngines[] = {VZ_HOST_ENGINES};
    for (const auto& engine : kEngines)
        RunEngine(m, engine.trace, engine.tag);
    Check(FreeLibrary(dll) != 0, "the module unloads");
    Print(failures ? "some checks failed\n" : "all checks passed\n");
    return failures ? 1 : 0;
}

} // namespace

extern "C" void HostEntry() {
    ExitProcess(static_cast<unsigned int>(Run()));
}

int main() {
    return Run();
}
