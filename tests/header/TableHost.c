/* A host written in C for Linux that uses the objects from CreatePluginInterface through the
 * header alone: it calls their slots through IPluginTable, the Itanium C++ ABI's layout of
 * IPlugin (two destructors, then TransformBuffer, RestoreBuffer and FreeBuffer, each taking the
 * object first), and destroys them with DestroyPluginInterface. The build compiles it with gcc
 * and with clang. The log shows that each object's destructor ran, with the count of the
 * threads that used it. Exit code 0 when every check holds.
 *
 *   table_host MODULE LOG_FOLDER */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
static void RoundTrip(IPlugin* a, IPlugin* b, int size) {
    unsigned char plain[3000], back[3000];
    int i, n = -1, want = -1, got = -1;
    unsigned char *message, *buffer;
    for (i = 0; i < size; ++i)
        plain[i] = (unsigned char)(i * 7 + 3);
    message = a->table->TransformBuffer(a, plain, size, &n);
    CHECK(message != NULL && n > size);
    buffer = b->table->RestoreBuffer(b, NULL, size, &want);
    CHECK(buffer != NULL && want == n);
    if (!message || !buffer || want != n)
        return;
    memcpy(buffer, message, (size_t)n);
    CHECK(b->table->RestoreBuffer(b, back, n, &got) == buffer);
    CHECK(got == size && memcmp(back, plain, (size_t)size) == 0);
}

/* How many lines of the log hold `text`. */
static int LogLines(const char* folder, const char* text) {
    char path[4096], line[2048];
    int count = 0;
    FILE* log;
    snprintf(path, sizeof path, "%s/VEVAZErizir_%d.log", folder, (int)getpid());
    log = fopen(path, "rb");
    if (!log)
        return 0;
    while (fgets(line, sizeof line, log))
        count += strstr(line, text) != NULL;
    fclose(log);
    return count;
}

static void Run(void* module, const char* folder, const char* trace) {
    VEVAZErizirCreatePluginInterfaceFn create;
    VEVAZErizirSetParamsFn setParams;
    VEVAZErizirInitLogFlagsFn initLogFlags;
    IPlugin *a, *b;
    unsigned char one = 1, *buffer, *again;
    int n = 0, before = LogLines(folder, "CipherPlugin::dtor(): 1 TLS data cleaned up");

    setenv("VEVAZERIZIR_TRACE", trace, 1);
    /* Through void (*)(void), as hosts cast what dlsym gives. */
    *(void**)&create = dlsym(module, "CreatePluginInterface");
    *(void**)&setParams = dlsym(module, "SetParams");
    *(void**)&initLogFlags = dlsym(module, "InitLogFlags");
    CHECK(create && setParams && initLogFlags);
    if (!create || !setParams || !initLogFlags)
        return;
    initLogFlags(); /* the next objects take the engine of this value */
    CHECK(setParams(NULL, "VncPassword16chr") == 1);
    a = create();
    b = create();
    CHECK(a && b && a != b);
    if (!a || !b)
        return;
    RoundTrip(a, b, 0);
    RoundTrip(a, b, 17);
    RoundTrip(b, a, 1000);
    RoundTrip(a, b, 2500);
    /* FreeBuffer through its slot: the next message of that size needs a new buffer. */
    buffer = a->table->TransformBuffer(a, &one, 1, &n);
    a->table->FreeBuffer(a, buffer);
    again = a->table->TransformBuffer(a, &one, 1, &n);
    CHECK(buffer != NULL && again != NULL);
    RoundTrip(a, b, 5);
    DestroyPluginInterface(a);
    RoundTrip(b, b, 33); /* the other object goes on */
    DestroyPluginInterface(b);
    DestroyPluginInterface(NULL);
    /* Both destructors ran, each counting the one thread that used its object. */
    CHECK(LogLines(folder, "CipherPlugin::dtor(): 1 TLS data cleaned up") == before + 2);
}

int main(int argc, char** argv) {
    void* module;
    if (argc != 3) {
        fprintf(stderr, "usage: table_host MODULE LOG_FOLDER\n");
        return 2;
    }
    mkdir(argv[2], 0700); /* kept when it exists */
    setenv("KVL_LOG", argv[2], 1);
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    /* The pass-through, CNG and CryptoAPI engines, with the log and its trace lines. */
    Run(module, argv[2], "0x13");
    Run(module, argv[2], "0x3");
    Run(module, argv[2], "0x23");
    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    else
        printf("all checks passed\n");
    return failures ? 1 : 0;
}
