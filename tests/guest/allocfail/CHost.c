/* A host written in C, with no C++ runtime of its own: the module brings libstdc++ with it
 * when it is loaded. A new thread's first calls into the module meet failed allocations (the
 * N-th of that thread, once or from then on), for every N until none is left to fail. The
 * process must live on (no "cannot allocate memory for thread-local data", no abort from an
 * exception that the C++ runtime cannot raise), each call must work or fail cleanly, and
 * afterwards the thread's calls work. Each N runs in a child forked before any thread existed.
 *
 *   guest_c_host <module> once|from_then_on */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

typedef unsigned char* (*BufferCall)(unsigned char*, int, int*);

static void (*failSet)(long, int);
static void (*failArm)(int);
static long (*failCounted)(void);
static int (*setParams)(void*, const char*);
static BufferCall transformBuffer, restoreBuffer;

static unsigned char plain[3000], back[3000 + 64];
static const char* problem;

/* One round trip of `size` bytes through the exports; 1 when it worked. */
static int RoundTrip(int size, int mustWork) {
    int i, length = -7, wanted = -7, got = -7;
    unsigned char *message, *buffer;
    for (i = 0; i < size; ++i)
        plain[i] = (unsigned char)(i * 7 + 3);
    message = transformBuffer(plain, size, &length);
    if (!message) {
        if (length != 0 || mustWork)
            problem = "TransformBuffer gave NULL without an out-length of 0, or after the failures";
        return 0;
    }
    buffer = restoreBuffer(NULL, size, &wanted);
    if (!buffer) {
        if (wanted != 0 || mustWork)
            problem =
                "RestoreBuffer(NULL) gave NULL without an out-length of 0, or after the failures";
        return 0;
    }
    if (wanted != length) {
        problem = "the first restore phase asked for another size than the message's";
        return 0;
    }
    memcpy(buffer, message, (size_t)length);
    memset(back, 0x5A, sizeof back);
    restoreBuffer(back, length, &got);
    if (got == 0 && !mustWork)
        return 0;
    if (got != size || memcmp(back, plain, (size_t)size) != 0 || back[size] != 0x5A) {
        problem = "the second restore phase gave other bytes";
        return 0;
    }
    return 1;
}

static void* FirstCalls(void* unused) {
    (void)unused;
    failArm(1);
    RoundTrip(100, 0);
    RoundTrip(2000, 0);
    failArm(0);
    return NULL;
}

static void* LaterCalls(void* unused) {
    (void)unused;
    RoundTrip(100, 1);
    RoundTrip(2000, 1);
    return NULL;
}

static int RunThread(void* (*body)(void*)) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, body, NULL) != 0)
        return 0;
    pthread_join(thread, NULL);
    return 1;
}

/* 0 when the N-th allocation failed and all held, 3 when there was none, 1 with a problem. */
static int Run(long n, int fromThenOn) {
    int reached;
    alarm(10); /* a hang is a failure; a run takes milliseconds */
    failSet(n, fromThenOn);
    if (!RunThread(FirstCalls))
        problem = "no thread";
    reached = failCounted() >= n;
    failSet(0, 0);
    RoundTrip(300, 1);
    if (!RunThread(LaterCalls))
        problem = "no thread";
    if (problem) {
        fprintf(stderr, "N=%ld: %s\n", n, problem);
        return 1;
    }
    return reached ? 0 : 3;
}

int main(int argc, char** argv) {
    void* module;
    long n, problems = 0;
    int fromThenOn, over = 0;
    if (argc != 3 || (strcmp(argv[2], "once") != 0 && strcmp(argv[2], "from_then_on") != 0)) {
        fprintf(stderr, "usage: guest_c_host <module> once|from_then_on\n");
        return 2;
    }
    fromThenOn = strcmp(argv[2], "from_then_on") == 0;
    *(void**)&failSet = dlsym(RTLD_DEFAULT, "vz_failalloc_set");
    *(void**)&failArm = dlsym(RTLD_DEFAULT, "vz_failalloc_arm");
    *(void**)&failCounted = dlsym(RTLD_DEFAULT, "vz_failalloc_counted");
    if (!failSet || !failArm || !failCounted) {
        fprintf(stderr, "guest_c_host: run with LD_PRELOAD=<path of libvz_failalloc.so>\n");
        return 2;
    }
    unsetenv("VEVAZERIZIR_TRACE");
    module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "guest_c_host: %s\n", dlerror());
        return 2;
    }
    *(void**)&setParams = dlsym(module, "SetParams");
    *(void**)&transformBuffer = dlsym(module, "TransformBuffer");
    *(void**)&restoreBuffer = dlsym(module, "RestoreBuffer");
    if (!setParams || !transformBuffer || !restoreBuffer || setParams(NULL, "c-host-key") != 1) {
        fprintf(stderr, "guest_c_host: the module does not start\n");
        return 2;
    }
    /* The shared object exists and works on the main thread before any child is made. */
    if (!RoundTrip(100, 1)) {
        fprintf(stderr, "guest_c_host: %s\n", problem);
        return 2;
    }
    for (n = 1; !over && problems < 20 && n < 10000; ++n) {
        int status = 0;
        pid_t child;
        fflush(NULL); /* nothing buffered is written twice */
        child = fork();
        if (child == 0) {
            int result = Run(n, fromThenOn);
            fflush(NULL);
            _exit(result);
        }
        if (child < 0 || waitpid(child, &status, 0) < 0) {
            fprintf(stderr, "N=%ld: no process\n", n);
            ++problems;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            over = 1;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "N=%ld: the process ended with %s %d\n", n,
                    WIFSIGNALED(status) ? "signal" : "status",
                    WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            ++problems;
        }
    }
    printf("guest_c_host (%s): N = 1 to %ld, %ld with a problem\n", argv[2], n - 1, problems);
    return problems == 0 && over ? 0 : 1;
}
