/* A host written in C that uses the module as a host built with Microsoft's compiler does: it
 * resolves the exports into the header's function-pointer types and calls the slots of the
 * object from CreatePluginInterface through the header's IPluginTable, Microsoft's layout of
 * IPlugin (slot 0 the deleting destructor with flags, then TransformBuffer, RestoreBuffer and
 * FreeBuffer, each taking the object first), and destroys objects with the header's
 * DestroyPluginInterface as well as through slot 0 itself. It also unloads the module and loads
 * it again. Exit code 0 when every check holds. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "VEVAZErizir.h"

static int failures;
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* One message out of `a` and back in through `b`. */
static void RoundTrip(IPlugin* a, IPlugin* b, int size, int tagged) {
    unsigned char plain[3000], back[3100];
    int i, n = -1, want = -1, got = -1;
    unsigned char *message, *buffer;
    for (i = 0; i < size; ++i)
        plain[i] = (unsigned char)(i * 7 + 3);
    message = a->table->TransformBuffer(a, plain, size, &n);
    CHECK(message != NULL);
    CHECK(n == (tagged ? 2 : 0) + 16 * (size / 16 + 1) || (tagged == 2 && n == size + 2));
    buffer = b->table->RestoreBuffer(b, NULL, size, &want);
    CHECK(buffer != NULL && want == n);
    if (!message || !buffer || want != n)
        return;
    memcpy(buffer, message, (size_t)n);
    CHECK(b->table->RestoreBuffer(b, back, n, &got) == buffer);
    CHECK(got == size && memcmp(back, plain, (size_t)size) == 0);
}

static int Run(const wchar_t* module, const wchar_t* trace, int tagged) {
    HMODULE dll;
    VEVAZErizirCreatePluginInterfaceFn create;
    VEVAZErizirSetParamsFn setParams;
    VEVAZErizirInitLogFlagsFn initLogFlags;
    VEVAZErizirSupportsPluginStreamingFn streaming;
    IPlugin *a, *b;
    unsigned char one = 1, *buffer;
    int n = 0;

    SetEnvironmentVariableW(L"VEVAZERIZIR_TRACE", trace);
    dll = LoadLibraryW(module);
    CHECK(dll != NULL);
    if (!dll)
        return 1;
    /* Through void (*)(void), the generic function pointer type, as hosts cast FARPROC. */
    create = (VEVAZErizirCreatePluginInterfaceFn)(void (*)(void))GetProcAddress(
        dll, "CreatePluginInterface");
    setParams = (VEVAZErizirSetParamsFn)(void (*)(void))GetProcAddress(dll, "SetParams");
    initLogFlags = (VEVAZErizirInitLogFlagsFn)(void (*)(void))GetProcAddress(dll, "InitLogFlags");
    streaming = (VEVAZErizirSupportsPluginStreamingFn)(void (*)(void))GetProcAddress(
        dll, "SupportsPluginStreaming");
    CHECK(create && setParams && initLogFlags && streaming);
    if (!create || !setParams || !initLogFlags || !streaming)
        return 1;
    CHECK(streaming() == 0); /* C++'s false, read as the header's one-byte type */
    initLogFlags();          /* the trace value may have been read by an earlier load */
    CHECK(setParams(NULL, "VncPassword16chr") == 1);
    a = create();
    b = create();
    CHECK(a && b && a != b);
    if (!a || !b)
        return 1;
    RoundTrip(a, b, 0, tagged);
    RoundTrip(a, b, 17, tagged);
    RoundTrip(b, a, 1000, tagged);
    RoundTrip(a, b, 2500, tagged);
    /* FreeBuffer through slot 3, then the next message is made in a new buffer. */
    buffer = a->table->TransformBuffer(a, &one, 1, &n);
    a->table->FreeBuffer(a, buffer);
    RoundTrip(a, b, 5, tagged);
    /* delete through slot 0 with flags 1; the other object goes on. */
    CHECK(a->table->DeletingDestructor(a, 1) == a);
    RoundTrip(b, b, 33, tagged);
    DestroyPluginInterface(b);
    DestroyPluginInterface(NULL);
    CHECK(FreeLibrary(dll));
    return 0;
}

int main(int argc, char** argv) {
    wchar_t module[MAX_PATH];
    if (argc < 2 || !MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, module, MAX_PATH)) {
        fprintf(stderr, "usage: msvc_host MODULE\n");
        return 2;
    }
    /* The pass-through, CNG and CryptoAPI engines, unloading and loading again in between, so
     * that the locks are made at each process attach and deleted at each detach. */
    Run(module, L"0x10", 2);
    Run(module, L"0x0", 1);
    Run(module, L"0x20", 0);
    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    else
        printf("all checks passed\n");
    return failures ? 1 : 0;
}
